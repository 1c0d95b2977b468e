// The audit's contrast check: a label of a small scene judged against pictures of what is behind it,
// as a table of colours, sizes, roles and opacities, and the labels it cannot judge.
#include "tray/diagnostics/AuditContrast.h"

#include "tests/support/EventWait.h"
#include "tests/tray/diagnostics/support/AuditScenes.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>

namespace {

// The first label of the scene sits at 10,10 100x20 in a 200x100 window.
const QRect labelRect(10, 10, 100, 20);

// One styling of the label and the outcome expected of it. Tests that need just the styling pass
// an empty name and finding.
struct Row {
    const char *name;
    QColor colour;
    int pixelSize; // 0: a 12-point font instead
    int weight;
    const char *role;
    bool enabled;
    double opacity;
    const char *finding; // the expected message after the label's text, or empty for none
};

// A test loads its own Labels scene, restyles the live label with style(), then calls
// judgeFirst(), which walks the window afresh. Styling must therefore come before judging. The
// pictures handed to the check are painted by hand, so the expected ratios don't depend on how
// fonts are rendered.
class AuditContrastTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        startAuditTestProcess();
        window = loadScene(QStringLiteral("Labels"));
        // value(0) gives null for a scene without children instead of reading past the list, so
        // the assertion below reports it and the test body is not run.
        label = window->contentItem()->childItems().value(0);
        ASSERT_NE(label, nullptr);
    }

    void style(const Row &row)
    {
        // The same label serves row after row, so style() writes each property it handles even
        // where the value is the default. A property left out would keep what the previous row
        // set.
        label->setProperty("color", row.colour);
        // The font is read, changed and written back as a whole value, which keeps its family. A
        // QFont holds either a pixel size or a point size, and setting one discards the other.
        QFont font = label->property("font").value<QFont>();
        if (row.pixelSize > 0)
            font.setPixelSize(row.pixelSize);
        else
            font.setPointSize(12);
        font.setWeight(QFont::Weight(row.weight));
        label->setProperty("font", font);
        label->setProperty("role", QString::fromLatin1(row.role));
        label->setEnabled(row.enabled);
        label->setOpacity(row.opacity);
    }

    // The scene's first label only, judged against the two pictures.
    AuditFindings judgeFirst(const QImage &windowImage, const QImage &screenImage, double screenScale = 1)
    {
        int hidden = 0;
        // The walk yields a record for both labels of the scene. mid(0, 1) keeps the first, so the
        // second label, which style() does not touch, can't add a finding.
        const QList<AuditItem> records = LayoutAudit::walkWindow(window.get(), hidden).mid(0, 1);
        AuditFindings findings;
        // The two scales belong to the two pictures: the window picture is at scale 1, while the
        // screen picture may be larger.
        checkContrast(records, windowImage, screenImage, findings, 1, screenScale);
        return findings;
    }

    static QImage filled(const QColor &colour, int scale = 1)
    {
        // The size is that of the scene's window times the scale. The format has an alpha channel,
        // so a transparent fill stays transparent instead of turning black.
        QImage image(200 * scale, 100 * scale, QImage::Format_ARGB32);
        image.fill(colour);
        return image;
    }

    Scene window;
    QQuickItem *label = nullptr;
};

TEST_F(AuditContrastTest, LabelsAreJudgedByTheNeedOfTheirSizeWeightAndRole)
{
    // The greys straddle the limits on white. Grey 118 gives 1.05 / 0.2312 = 4.54 and passes 4.5,
    // grey 119 gives 4.48 and fails it but passes 3, and grey 150 gives 2.96 and fails both.
    const QColor grey118(118, 118, 118), grey119(119, 119, 119), grey150(150, 150, 150);
    // In the blending row, alpha 128/255 times opacity 0.5 leaves a quarter of black over white:
    // 255 * (1 - 0.251) = 191, which is bf. In the 12-point row, 12 * 96 / 72 = 16 pixels is too
    // small for the lower need even at weight 600.
    const Row rows[] = {
        {"black body text", Qt::black, 14, 400, "", true, 1, ""},
        {"grey 118 passes 4.5", grey118, 14, 400, "", true, 1, ""},
        {"grey 119 fails 4.5", grey119, 14, 400, "", true, 1, "#ff777777 on #ffffff = 4.48:1, needs 4.5:1"},
        {"24 px needs 3", grey119, 24, 400, "", true, 1, ""},
        {"19 px semibold needs 3", grey119, 19, 600, "", true, 1, ""},
        {"19 px regular needs 4.5", grey119, 19, 400, "", true, 1, "#ff777777 on #ffffff = 4.48:1, needs 4.5:1"},
        {"12 pt is 16 px", grey119, 0, 600, "", true, 1, "#ff777777 on #ffffff = 4.48:1, needs 4.5:1"},
        {"tertiary needs 3", grey119, 14, 400, "textTertiary", true, 1, ""},
        {"tertiary below 3", grey150, 14, 400, "textTertiary", true, 1, "#ff969696 on #ffffff = 2.96:1, needs 3.0:1"},
        {"disabled role skipped", grey150, 14, 400, "textDisabled", true, 1, ""},
        {"disabled item skipped", grey150, 14, 400, "", false, 1, ""},
        {"alpha and opacity blend", QColor(0, 0, 0, 128), 14, 400, "", true, 0.5,
         "#ffbfbfbf on #ffffff = 1.84:1, needs 4.5:1"},
        {"faint item skipped", grey150, 14, 400, "", true, 0.01, ""},
    };
    for (const Row &row : rows) {
        style(row);
        const AuditFindings findings = judgeFirst(filled(Qt::white), QImage());
        // If nothing was found the key is missing, and value() then gives an entry with no
        // samples.
        const QStringList samples = findings.value(QStringLiteral("contrast")).samples;
        if (*row.finding == 0) {
            EXPECT_TRUE(samples.isEmpty()) << row.name << ": " << samples.join(QLatin1Char('|')).toStdString();
            continue;
        }
        // The whole list is compared, so a second finding for the same label would fail the row
        // too.
        EXPECT_EQ(samples,
                  QStringList(QStringLiteral("/Text (Labels.qml) \"Sample label\" ") + QLatin1String(row.finding)))
            << row.name;
    }
}

TEST_F(AuditContrastTest, LuminanceRunsFromBlackToWhite)
{
    EXPECT_DOUBLE_EQ(relativeLuminance(Qt::black), 0);
    EXPECT_DOUBLE_EQ(relativeLuminance(Qt::white), 1);
    // Black on white: (1 + 0.05) / (0 + 0.05) = 21.
    EXPECT_NEAR((relativeLuminance(Qt::white) + 0.05) / (relativeLuminance(Qt::black) + 0.05), 21.0, 1e-9);
    // This is the luminance behind the row for grey 118 above: 1.05 / (0.1812 + 0.05) = 4.54.
    EXPECT_NEAR(relativeLuminance(QColor(118, 118, 118)), 0.1812, 1e-3);
}

TEST_F(AuditContrastTest, InkCloseToTheTextColourNeverVotesForTheBackground)
{
    style({"", QColor(119, 119, 119), 14, 400, "", true, 1, ""});
    QImage picture = filled(Qt::white);
    QPainter painter(&picture);
    // Most of the label is anti-aliased ink within 39 of the text colour in every channel.
    painter.fillRect(labelRect.adjusted(0, 0, -20, 0), QColor(150, 150, 150));
    // Painting is ended before the picture is read, so that no open painter still holds its
    // pixels.
    painter.end();
    QColor background;
    // Grey 150 fills 80 of the label's 100 columns, but it is 150 - 119 = 31 from the text colour
    // and counts as ink. The 20 white columns decide.
    ASSERT_TRUE(sampleBackground(picture, labelRect, QColor(119, 119, 119), background, 1));
    EXPECT_EQ(background, QColor(Qt::white));
    // Ink 40 away is a colour of its own.
    ASSERT_TRUE(sampleBackground(picture, labelRect, QColor(110, 110, 110), background, 1));
    // Now 150 - 110 = 40 is just past the limit, so the grey votes and wins by 80 columns to 20.
    EXPECT_EQ(background, QColor(150, 150, 150));
}

TEST_F(AuditContrastTest, WhiteWordsOnAPaleGradientAreFoundUnreadable)
{
    // A style's light button face: a gradient from near white to pale blue, one shade per row, under
    // words in white.
    style({"", Qt::white, 14, 400, "", true, 1, ""});
    QImage face = filled(Qt::white);
    // y / 5 is an integer division, so the shade steps down once in five rows: from 248 at the
    // label's top row, y = 10, to 245 at its bottom row, y = 29.
    for (int y = 0; y < face.height(); ++y)
        for (int x = 0; x < face.width(); ++x)
            face.setPixel(x, y, qRgb(250 - y / 5, 250 - y / 5, 255));
    QPainter painter(&face);
    // The words are a solid 60x12 block, 720 of the label's 2000 pixels. That is more than any one
    // shade of the face has there, so a plain count of colours would name white.
    painter.fillRect(labelRect.adjusted(20, 4, -20, -4), Qt::white);
    painter.end();
    QColor background;
    // The face is at most 255 - 245 = 10 from the white text, well inside the distance that counts
    // as ink. A background must still be found, and it must not be the text colour itself.
    ASSERT_TRUE(sampleBackground(face, labelRect, Qt::white, background, 1));
    EXPECT_NE(background, QColor(Qt::white));
    const QStringList samples = judgeFirst(face, QImage()).value(QStringLiteral("contrast")).samples;
    ASSERT_EQ(samples.size(), 1);
    EXPECT_TRUE(samples.first().contains(QLatin1String("needs 4.5:1"))) << samples.first().toStdString();
}

TEST_F(AuditContrastTest, TheScreenPictureComesFirstAndATransparentWindowPictureIsUnreadable)
{
    style({"", QColor(110, 110, 110), 14, 400, "", true, 1, ""});
    // A transparent window over a black desktop, the screen picture at twice the size.
    const AuditFindings overDark = judgeFirst(filled(Qt::transparent), filled(Qt::black, 2), 2);
    // The finding proves which picture was used: grey 110 on white would be 1.05 / 0.2059 = 5.10
    // and pass, while on black it is 0.2059 / 0.05 = 4.12.
    EXPECT_EQ(
        overDark.value(QStringLiteral("contrast")).samples,
        QStringList(QStringLiteral("/Text (Labels.qml) \"Sample label\" #ff6e6e6e on #000000 = 4.12:1, needs 4.5:1")));

    const int mark = int(auditLogRecords().size());
    int hidden = 0;
    const QList<AuditItem> records = LayoutAudit::walkWindow(window.get(), hidden);
    ASSERT_EQ(records.size(), 2);
    AuditFindings findings;
    checkContrast(records, filled(Qt::transparent), QImage(), findings, 1, 1);
    // Labels that can't be judged are counted in one log line and are not findings.
    EXPECT_TRUE(findings.isEmpty());
    EXPECT_EQ(auditTextsSince(mark),
              QStringList(QStringLiteral("T 2 labels had nothing readable behind them, contrast unchecked")));

    const int quiet = int(auditLogRecords().size());
    // With no picture at all there was nothing to try, so even that log line is left out.
    checkContrast(records, QImage(), QImage(), findings, 1, 1);
    EXPECT_TRUE(auditTextsSince(quiet).isEmpty());
}

TEST_F(AuditContrastTest, TooSmallOrSpeckledAreasShowNoBackgroundAndTiesGoToTheFirstColour)
{
    QColor background;
    EXPECT_FALSE(sampleBackground(QImage(), labelRect, Qt::black, background, 1));
    EXPECT_FALSE(sampleBackground(filled(Qt::white), QRectF(10, 10, 1, 20), Qt::black, background, 1));
    // Two colours in equal shares: the one met first wins.
    QImage halves(20, 10, QImage::Format_ARGB32);
    halves.fill(Qt::blue);
    QPainter painter(&halves);
    painter.fillRect(0, 0, 10, 10, Qt::red);
    painter.end();
    // Red and blue have 100 pixels each. Red is on the left, so a scan from the top left corner
    // meets it first.
    ASSERT_TRUE(sampleBackground(halves, QRectF(0, 0, 20, 10), Qt::black, background, 1));
    EXPECT_EQ(background, QColor(Qt::red));
    // Every pixel its own colour: none covers 5 % of the area.
    QImage speckled(200, 10, QImage::Format_ARGB32);
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 10; ++y)
            speckled.setPixel(x, y, qRgb(x, y, 100));
    // The 2000 pixels have 2000 colours, one pixel each, where 5 % would take 100. Their blue of
    // 100 keeps them too far from black to be dropped as ink.
    EXPECT_FALSE(sampleBackground(speckled, QRectF(0, 0, 200, 10), Qt::black, background, 1));
}

TEST_F(AuditContrastTest, TheWindowsOwnRenderingShowsWhatItsLabelsAreDrawnOn)
{
    const auto rendered = loadScene(QStringLiteral("Rendered"));
    const QImage picture = rendered->grabWindow();
    ASSERT_FALSE(picture.isNull());
    const int mark = int(auditLogRecords().size());
    LayoutAudit::Plan plan;
    plan.audit = true;
    auditWindow(rendered.get(), picture, QImage(), QStringLiteral("rendered"), plan);
    const QStringList texts = auditTextsSince(mark);
    // The check logs a heading with the number of findings, followed by an indented line for the
    // sample.
    EXPECT_TRUE(texts.contains(QStringLiteral("W rendered contrast x1")))
        << texts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(texts.contains(
        QStringLiteral("W     /Text[1] (Rendered.qml) \"Faint words\" #ffc8c8c8 on #ffffff = 1.67:1, needs 4.5:1")))
        << texts.join(QLatin1Char('\n')).toStdString();
}

// A window's closed list is opened and audited as the window draws it open, under the window's name
// and the list box's: items whose words cannot be read on the list are reported, one finding each.
TEST_F(AuditContrastTest, TheItemsOfAClosedListAreAuditedOpen)
{
    for (const bool readable : {false, true}) {
        SCOPED_TRACE(readable ? "readable" : "unreadable");
        const auto scene = loadScene(QStringLiteral("Lists"));
        ASSERT_TRUE(scene.window);
        scene->setProperty("readable", readable);
        scene->show();
        // Showing a window takes effect through the event loop, so the test waits for exposure
        // before it grabs and audits.
        ASSERT_TRUE(waitFor([&scene] { return scene->isExposed(); }));
        const QImage picture = scene->grabWindow();
        const int mark = int(auditLogRecords().size());
        LayoutAudit::Plan plan;
        plan.audit = true;
        auditWindow(scene.get(), picture, QImage(), QStringLiteral("lists"), plan);
        const QStringList texts = auditTextsSince(mark);
        const QString all = texts.join(QLatin1Char('\n'));
        EXPECT_TRUE(texts.contains(QStringLiteral("I lists: clean"))) << all.toStdString();
        // The open list is logged under a name of its own, lists-colors, so its faults leave the
        // line for the window itself clean in both runs.
        EXPECT_EQ(texts.contains(QStringLiteral("I lists-colors: clean")), readable) << all.toStdString();
        EXPECT_EQ(texts.filter(QRegularExpression(QStringLiteral("^W     .*\"(Grayscale|Red)\" #ff353637 on #202020 = "
                                                                 "1\\.\\d\\d:1, needs 4\\.5:1$")))
                      .size(),
                  readable ? 0 : 2)
            << all.toStdString();
        auto *box = scene->contentItem()->childItems().value(0);
        ASSERT_TRUE(box);
        // The audit opens the popup itself and has to leave the window as it found it.
        EXPECT_FALSE(box->property("popup").value<QObject *>()->property("visible").toBool()) << "closed again";
    }
}

} // namespace
