#include "server/host/ColorMatrixPreScan.h"

#include "server/base/ServerConfig.h"
#include "server/host/HostOutput.h"
#include "server/host/RawArguments.h"

#include <cfloat>
#include <cmath>
#include <vector>

namespace Vymora {

namespace {

// Built in double; narrowed to the configuration's floats only once every entry is known to fit.
using Matrix = double[3][4];

// The numbers right after the option, up to the first entry that is not a finite number.
std::vector<double> leadingNumbers(const QStringList &list, int index)
{
    std::vector<double> numbers;
    for (int i = index + 1; i < list.size(); ++i) {
        bool ok = false;
        const double value = list.at(i).toDouble(&ok);
        if (!ok || !std::isfinite(value))
            break;
        numbers.push_back(value);
    }
    return numbers;
}

// Rows of the 5x5 matrix are the inputs red, green, blue, alpha and a constant; columns the outputs
// in the same order. Alpha is taken as opaque, so its row joins the constant.
void fromFiveByFive(const std::vector<double> &v, Matrix &m)
{
    for (int out = 0; out < 3; ++out) {
        for (int in = 0; in < 3; ++in)
            m[out][in] = v[size_t(in * 5 + out)];
        m[out][3] = (v[size_t(15 + out)] + v[size_t(20 + out)]) * 255.0;
    }
}

void fromPercentMix(const std::vector<double> &v, Matrix &m)
{
    for (int out = 0; out < 3; ++out) {
        for (int in = 0; in < 3; ++in)
            m[out][in] = v[size_t(out * 3 + in)] / 100.0;
        m[out][3] = 0;
    }
}

void fromDimming(double red, double green, double blue, Matrix &m)
{
    const double diagonal[3] = {red, green, blue};
    for (int out = 0; out < 3; ++out) {
        for (int col = 0; col < 4; ++col)
            m[out][col] = col == out ? diagonal[out] / 100.0 : 0.0;
    }
}

// Every entry must fit a float with room to spare: a pixel's output is three factors times at most
// 255 plus the constant, and a sum that overflows (or adds +inf to -inf) would put NaN into pixels.
constexpr double largestEntry = double(FLT_MAX) / 1024;

bool fitsFloats(const Matrix &m)
{
    for (int out = 0; out < 3; ++out) {
        for (int col = 0; col < 4; ++col) {
            if (!(std::fabs(m[out][col]) <= largestEntry))
                return false;
        }
    }
    return true;
}

} // namespace

bool preScanColorMatrix(const QStringList &arguments, QStringList &cleaned, ServerConfig &config)
{
    cleaned = arguments;
    const int index = findOption(arguments, QStringLiteral("-N"), QStringLiteral("--color-matrix"));
    if (index < 0)
        return true;
    std::vector<double> numbers = leadingNumbers(arguments, index);
    if (numbers.size() > 25)
        numbers.resize(25);
    Matrix matrix;
    switch (numbers.size()) {
    case 25:
        fromFiveByFive(numbers, matrix);
        break;
    case 9:
        fromPercentMix(numbers, matrix);
        break;
    case 3:
        fromDimming(numbers[0], numbers[1], numbers[2], matrix);
        break;
    case 1:
        fromDimming(numbers[0], numbers[0], numbers[0], matrix);
        break;
    default:
        printErrorLine(QStringLiteral(
            "Color matrix (-N) requires 1 number (dim all channels), 3 numbers (dim R/G/B independently, "
            "e.g. -N 64 50.2 57.523), 9 numbers (3x3 mix as percentages, e.g. -N 25 25 25 15 15 15 0 0 0), "
            "or 25 numbers (a full 5x5 matrix, row by row)"));
        return false;
    }
    if (!fitsFloats(matrix)) {
        printErrorLine(QStringLiteral("Color matrix (-N) values are too large for the matrix"));
        return false;
    }
    for (int out = 0; out < 3; ++out) {
        for (int col = 0; col < 4; ++col)
            config.colorMatrix[out][col] = float(matrix[out][col]);
    }
    config.colorMatrixOn = true;
    cleaned.erase(cleaned.begin() + index, cleaned.begin() + index + 1 + qsizetype(numbers.size()));
    return true;
}

} // namespace Vymora
