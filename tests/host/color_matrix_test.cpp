/*
 * Checks how preScanColorMatrix takes -N or --color-matrix and its numbers out of an argument
 * list, fills the colour matrix of a ServerConfig and hands back the remaining arguments. The
 * tests split a command line with args, run the scan on a fresh config, then compare matrix rows
 * and leftover arguments. They cover one, three, nine and twenty-five numbers, and input that must
 * be refused.
 */
#include "server/base/ServerConfig.h"
#include "server/host/ColorMatrixPreScan.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vymora;

namespace {

// Puts a program name first, as in a real argument list. Expected leftovers are built the same
// way, so the scan must keep that name. Runs of spaces produce no empty arguments.
QStringList args(const QString &line)
{
    QStringList list{QStringLiteral("VymoraServer")};
    list << line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return list;
}

// A row belongs to one output channel: its first three columns weigh the red, green and blue
// inputs, and the fourth is added.
void expectRow(const ServerConfig &config, int row, float r, float g, float b, float constant)
{
    EXPECT_FLOAT_EQ(config.colorMatrix[row][0], r) << "row " << row;
    EXPECT_FLOAT_EQ(config.colorMatrix[row][1], g) << "row " << row;
    EXPECT_FLOAT_EQ(config.colorMatrix[row][2], b) << "row " << row;
    EXPECT_FLOAT_EQ(config.colorMatrix[row][3], constant) << "row " << row;
}

} // namespace

TEST(ColorMatrixTest, DimmingAndMixInPercent)
{
    ServerConfig one;
    QStringList cleaned;
    ASSERT_TRUE(preScanColorMatrix(args("-x -N 64 -T"), cleaned, one));
    EXPECT_TRUE(one.colorMatrixOn);
    EXPECT_EQ(cleaned, args("-x -T"));
    expectRow(one, 0, 0.64f, 0, 0, 0);
    expectRow(one, 2, 0, 0, 0.64f, 0);

    ServerConfig three;
    // -57.5 must be read as a number although it starts with a dash like an option.
    ASSERT_TRUE(preScanColorMatrix(args("--color-matrix 64 50.2 -57.5"), cleaned, three));
    expectRow(three, 0, 0.64f, 0, 0, 0);
    expectRow(three, 1, 0, 0.502f, 0, 0);
    expectRow(three, 2, 0, 0, -0.575f, 0);

    ServerConfig nine;
    // Nine numbers fill the matrix row by row: 25 25 25 is the mix for red.
    ASSERT_TRUE(preScanColorMatrix(args("-N 25 25 25 15 15 15 0 0 10"), cleaned, nine));
    expectRow(nine, 0, 0.25f, 0.25f, 0.25f, 0);
    expectRow(nine, 1, 0.15f, 0.15f, 0.15f, 0);
    expectRow(nine, 2, 0, 0, 0.1f, 0);
    EXPECT_EQ(cleaned, args(""));
}

TEST(ColorMatrixTest, FiveByFiveIsTransposedAndItsConstantsScaled)
{
    // Rows are inputs R, G, B, A, constant; columns outputs R, G, B, A, constant.
    const QString matrix = QStringLiteral("1 2 3 0 0  4 5 6 0 0  7 8 9 0 0  0.1 0 0 1 0  0.1 0.2 0.3 0 1 99");
    ServerConfig config;
    QStringList cleaned;
    ASSERT_TRUE(preScanColorMatrix(args("-N " + matrix), cleaned, config));
    // Red takes the first column, 1 4 7. Its constant adds the alpha row and the constant row, 0.1
    // + 0.1 = 0.2, and scales the sum to 255, giving 51.
    expectRow(config, 0, 1, 4, 7, 0.2f * 255);
    expectRow(config, 1, 2, 5, 8, 0.2f * 255);
    expectRow(config, 2, 3, 6, 9, 0.3f * 255);
    // The 26th number is not part of the matrix and stays in the arguments.
    EXPECT_EQ(cleaned, args("99"));
}

TEST(ColorMatrixTest, BadCountsAndNonFiniteNumbersFail)
{
    struct Case {
        const char *line;
        bool ok;
        const char *cleaned;
    };
    // Reading stops at the first non-finite number: "-N 50 nan" uses 50 and leaves nan, while "-N
    // nan" has no number to use and fails. 1e41 percent is 1e39, beyond the range of a float. A
    // null cleaned means the leftovers are not checked.
    const Case cases[] = {
        {"-T", true, "-T"},
        {"-N 1 2", false, nullptr},
        {"-N", false, nullptr},
        {"-N -x", false, nullptr},
        {"-N 50 nan", true, "nan"},
        {"-N 50 inf 3", true, "inf 3"},
        {"-N nan", false, nullptr},
        {"-N inf 1 2", false, nullptr},
        {"-N 1e41", false, nullptr},
        {"-N 1e300 1 1", false, nullptr},
        // Each factor fits a float, but 255 * 1e38 - 255 * 1e38 is inf - inf in the filter.
        {"-N 1e40 -1e40 0 0 0 0 0 0 0", false, nullptr},
    };
    for (const Case &c : cases) {
        ServerConfig config;
        QStringList cleaned;
        EXPECT_EQ(preScanColorMatrix(args(QLatin1String(c.line)), cleaned, config), c.ok) << c.line;
        if (c.cleaned) {
            EXPECT_EQ(cleaned, args(QLatin1String(c.cleaned))) << c.line;
        }
        // A line without -N succeeds too, but must leave the matrix switched off.
        EXPECT_EQ(config.colorMatrixOn, c.ok && std::string(c.line).find("-N") == 0) << c.line;
        for (const auto &row : config.colorMatrix)
            for (float v : row)
                EXPECT_TRUE(std::isfinite(v)) << c.line;
    }
}

TEST(ColorMatrixTest, HugeConstantOfTheFullMatrixFails)
{
    QString matrix = QStringLiteral("-N");
    // Index 20 is the first number of the fifth row, the constant for red. 1e37 fits a float, but
    // scaled by 255 it becomes 2.55e39, which does not.
    for (int i = 0; i < 25; ++i)
        matrix += i == 20 ? QStringLiteral(" 1e37") : QStringLiteral(" 0");
    ServerConfig config;
    QStringList cleaned;
    EXPECT_FALSE(preScanColorMatrix(args(matrix), cleaned, config));
    EXPECT_FALSE(config.colorMatrixOn);
}
