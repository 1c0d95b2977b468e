// The layout audit over small scenes: the walk and its paths, the bounds, size, overlap and grid
// checks, the helpers they stand on, and the report auditWindow writes.
#include "tray/diagnostics/LayoutAudit.h"

#include "tests/tray/diagnostics/support/AuditScenes.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

namespace {

// Loads small QML scenes with known faults and compares what the audit says about them word for
// word. Most tests go through findingsOf, which walks the window into a flat list of records, runs
// the checks over it and gathers the results by kind, such as "overflow" or "grid". Others call
// auditWindow itself and read the lines it logs after a mark taken beforehand. The skin and grid
// set through setSkin are shared by the whole process, so tests here pass their grid explicitly.
class LayoutAuditTest : public ::testing::Test {
protected:
    void SetUp() override { startAuditTestProcess(); }

    // Every check but contrast, as auditWindow runs them.
    static AuditFindings findingsOf(QQuickWindow *window, double grid = 0)
    {
        int hidden = 0;
        const QList<AuditItem> records = LayoutAudit::walkWindow(window, hidden);
        AuditFindings findings;
        const QRectF windowRect(0, 0, window->width(), window->height());
        // Bounds and size are judged one record at a time, while overlap and grid are given the
        // whole list.
        for (const AuditItem &record : records) {
            LayoutAudit::checkBounds(record, windowRect, findings);
            LayoutAudit::checkSize(record, findings);
        }
        LayoutAudit::checkOverlaps(records, findings);
        LayoutAudit::checkGrid(records, grid, findings);
        return findings;
    }

    static LayoutAudit::Plan plan(double grid)
    {
        // Built by hand instead of parsed from options, so the result does not depend on what an
        // earlier test passed to setSkin.
        LayoutAudit::Plan plan;
        plan.audit = true;
        plan.grid = grid;
        return plan;
    }

    // The audit records auditWindow writes for the scene under name.
    static QStringList auditTexts(const QString &scene, const QString &name, double grid)
    {
        const auto window = loadScene(scene);
        // Taken after the scene is loaded and before the audit, so records logged while loading
        // stay out of the result.
        const int mark = int(auditLogRecords().size());
        auditWindow(window.get(), QImage(), QImage(), name, plan(grid));
        return auditTextsSince(mark);
    }
};

TEST_F(LayoutAuditTest, AnItemHalfAPixelPastItsBoundsPassesAndOneAtSixTenthsEscapes)
{
    const auto window = loadScene(QStringLiteral("Bounds"));
    const AuditFindings findings = findingsOf(window.get());
    // The lower edge is at 50.6 + 50 = 100.6, which is 0.6 past the window's 100. The limit is
    // half a pixel, so 100.5 would still pass.
    ASSERT_EQ(findings.value(QStringLiteral("overflow")).count, 1);
    EXPECT_EQ(
        findings.value(QStringLiteral("overflow")).samples,
        QStringList(QStringLiteral("/Rectangle[1] (Bounds.qml) at 0.0,50.6 10.0x50.0 escapes 0.0,0.0 100.0x100.0")));
    // The same excess against a clipping parent instead of the window: 10.6 + 50 = 60.6, while the
    // parent ends at 10 + 50 = 60.
    ASSERT_EQ(findings.value(QStringLiteral("clipped")).count, 1);
    EXPECT_EQ(findings.value(QStringLiteral("clipped")).samples,
              QStringList(QStringLiteral(
                  "/Item/Rectangle[1] (Bounds.qml) at 10.0,10.6 10.0x50.0 escapes 10.0,10.0 50.0x50.0")));
    // Counts kinds, not findings: nothing besides overflow and clipped may turn up in this scene.
    EXPECT_EQ(findings.size(), 2);
}

TEST_F(LayoutAuditTest, FlickableContentScrolledOutOfSightIsInsideAndContentPastTheEndIsClipped)
{
    const auto window = loadScene(QStringLiteral("Flick"));
    const AuditFindings findings = findingsOf(window.get());
    int hidden = 0;
    const QList<AuditItem> records = LayoutAudit::walkWindow(window.get(), hidden);
    // The list view's delegates above its viewport count as scrollable content.
    EXPECT_TRUE(std::any_of(records.cbegin(), records.cend(), [](const AuditItem &record) {
        return record.path.startsWith(QLatin1String("/ListView/")) && record.sceneRect.bottom() <= 0;
    }));
    // The limit is the flickable's content, not its viewport. Scrolled by 150, the 300 high
    // content spans -150 to 150, and the rectangle from 100 to 200 runs 50 past its end.
    ASSERT_EQ(findings.value(QStringLiteral("clipped")).count, 1);
    EXPECT_EQ(findings.value(QStringLiteral("clipped")).samples[0],
              QStringLiteral(
                  "/Flickable/Item/Rectangle[1] (Flick.qml) at 0.0,100.0 100.0x100.0 escapes 0.0,-150.0 100.0x300.0"));
    EXPECT_EQ(findings.size(), 1);
}

TEST_F(LayoutAuditTest, HiddenSubtreesAreCountedNotRecordedAndFaintItemsAreRecordedNotJudged)
{
    const auto window = loadScene(QStringLiteral("Visibility"));
    int hidden = 0;
    const QList<AuditItem> records = LayoutAudit::walkWindow(window.get(), hidden);
    // The walk hands back the number of hidden items through its second argument, apart from the
    // returned records.
    EXPECT_EQ(hidden, 1);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].path, QStringLiteral("/Rectangle"));
    EXPECT_DOUBLE_EQ(records[0].opacity, 0.01);
    // The index counts earlier siblings of the same type and is left out for the first, so [1] is
    // the second Rectangle.
    EXPECT_EQ(records[1].path, QStringLiteral("/Rectangle[1]"));
    EXPECT_TRUE(records[0].ownQml);
    EXPECT_EQ(records[0].file, QStringLiteral("Visibility.qml"));
    // Run with a grid of 4 so that the grid check also gets its chance to complain about the faint
    // items.
    EXPECT_TRUE(findingsOf(window.get(), 4).isEmpty());
}

TEST_F(LayoutAuditTest, SizeCheckFindsCollapsedAndTruncatedItemsOnly)
{
    const auto window = loadScene(QStringLiteral("Sizes"));
    const AuditFindings findings = findingsOf(window.get());
    // A text 100 wide and 0 high: it has something to draw but no height to draw it in.
    EXPECT_EQ(findings.value(QStringLiteral("collapsed")).samples,
              QStringList(QStringLiteral("/Text (Sizes.qml) drawn at 0.0,0.0 100.0x0.0")));
    const AuditGroup truncated = findings.value(QStringLiteral("truncated"));
    ASSERT_EQ(truncated.count, 2) << truncated.samples.join(QLatin1Char('\n')).toStdString();
    // The wanted size depends on the font metrics of the machine, so only the fixed start and end
    // of the message are compared.
    EXPECT_TRUE(truncated.samples[0].startsWith(QStringLiteral("/Text[1] (Sizes.qml) wants ")));
    EXPECT_TRUE(truncated.samples[0].endsWith(QStringLiteral(", has 0.0,20.0 30.0x20.0")));
    // The wrapped paragraph fits its column; the picture in PreserveAspectFit scales into its box.
    EXPECT_EQ(truncated.samples[1], QStringLiteral("/Image (Sizes.qml) wants 16.0x16.0, has 0.0,250.0 10.0x10.0"));
    EXPECT_EQ(findings.size(), 2);
}

TEST_F(LayoutAuditTest, OnlyInlineRowAndColumnLayoutChildrenAreComparedAndEffectsMayOverlap)
{
    const auto layouts = loadScene(QStringLiteral("Layouts"));
    const AuditFindings findings = findingsOf(layouts.get());
    const AuditGroup overlap = findings.value(QStringLiteral("overlap"));
    // The scene also holds a GridLayout and a component whose root is a layout. If their children
    // were compared as well, an overlap there would raise this count.
    ASSERT_EQ(overlap.count, 1) << overlap.samples.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(
        overlap.samples[0],
        QStringLiteral("/RowLayout/Rectangle and /RowLayout/Rectangle[1] share 49.4,0.5 0.1x19.0 (in Layouts.qml)"));

    const auto effects = loadScene(QStringLiteral("Effects"));
    EXPECT_TRUE(findingsOf(effects.get()).isEmpty())
        << findingsOf(effects.get()).value(QStringLiteral("overlap")).samples.join(QLatin1Char('\n')).toStdString();
}

TEST_F(LayoutAuditTest, GridCheckReportsPlainShapesOffTheGridAndSparesTheExempt)
{
    const auto window = loadScene(QStringLiteral("Grid"));
    const AuditFindings findings = findingsOf(window.get(), 4);
    const AuditGroup grid = findings.value(QStringLiteral("grid"));
    EXPECT_EQ(grid.count, 1);
    // With a grid of 4 the nearest lines are 24 and 28, so a height of 25 is off.
    EXPECT_EQ(grid.samples, QStringList(QStringLiteral("/Rectangle (Grid.qml) is 25.0 high")));
    // A grid of 0 switches the check off; the same scene then gives no grid finding.
    EXPECT_FALSE(findingsOf(window.get(), 0).contains(QStringLiteral("grid")));
}

TEST_F(LayoutAuditTest, HelpersDescribeFontsRectanglesLayoutsAndEffects)
{
    QFont semibold(QStringLiteral("Segoe UI"));
    semibold.setPixelSize(14);
    semibold.setWeight(QFont::DemiBold);
    // Family, pixel size, weight and letter spacing, where DemiBold is weight 600.
    EXPECT_EQ(LayoutAudit::describeFont(semibold), QStringLiteral("Segoe UI/14/600/0.00"));
    QFont points;
    points.setFamily(QString());
    points.setPointSizeF(10.5);
    points.setLetterSpacing(QFont::AbsoluteSpacing, 0.25);
    // A font sized in points has no pixel size, so its size is shown as a negative number, here
    // 10.5 as -10. A missing family reads "default".
    EXPECT_EQ(LayoutAudit::describeFont(points), QStringLiteral("default/-10/400/0.25"));
    EXPECT_EQ(LayoutAudit::describeRect(QRectF(12, 40.5, 300, 20)), QStringLiteral("12.0,40.5 300.0x20.0"));

    // The near misses matter most: "MultiEffects2" shows that a matching beginning is not enough,
    // and "VyButton" that the Vy prefix alone does not make an effect.
    const struct {
        const char *type;
        bool effect;
    } types[] = {{"MultiEffect", true},    {"ShaderEffect", true},    {"ShaderEffectSource", true},
                 {"GfxSourceProxy", true}, {"QGfxSourceProxy", true}, {"ColorOverlay", true},
                 {"FastBlur", true},       {"LevelAdjust", true},     {"VyTint", true},
                 {"VyBloom", true},        {"Rectangle", false},      {"MultiEffects2", false},
                 {"VyButton", false}};
    for (const auto &row : types)
        EXPECT_EQ(LayoutAudit::isEffectType(QLatin1String(row.type)), row.effect) << row.type;

    const auto window = loadScene(QStringLiteral("Layouts"));
    const QList<QQuickItem *> children = window->contentItem()->childItems();
    // Fatal, since the fixed indexes below would otherwise read past the end. The order is that of
    // the scene file.
    ASSERT_EQ(children.size(), 4);
    EXPECT_TRUE(LayoutAudit::isQuickLayout(children[0]));  // RowLayout
    EXPECT_FALSE(LayoutAudit::isQuickLayout(children[2])); // GridLayout
    EXPECT_FALSE(LayoutAudit::isQuickLayout(children[3])); // a component whose root is a layout
}

TEST_F(LayoutAuditTest, OptionsCopyTheSkinAndAnAuditFolderSwitchesTheAuditOn)
{
    LayoutAudit::setSkin(QStringLiteral("winui"), 4);
    // An empty name keeps the skin set before, as the parsed plan below still says winui.
    LayoutAudit::setSkin(QString(), 4);
    const LayoutAudit::Plan dirOnly = parseAuditOptions({QStringLiteral("Vymora"), QStringLiteral("--audit-dir=")});
    EXPECT_TRUE(dirOnly.audit);
    EXPECT_EQ(dirOnly.skin, QStringLiteral("winui"));
    EXPECT_EQ(dirOnly.grid, 4);
    // Here the option stands first in the list, where the call above had the program name, so the
    // parser must look at the first entry too. A gallery run does not switch the audit on.
    const LayoutAudit::Plan gallery = parseAuditOptions({QStringLiteral("--gallery")});
    EXPECT_FALSE(gallery.audit);
    EXPECT_TRUE(gallery.gallery);
    // The grid is read when the options are parsed: dirOnly keeps its 4, while a plan parsed from
    // now on gets 0.
    LayoutAudit::setSkin(QStringLiteral("mac"), 0);
    EXPECT_EQ(parseAuditOptions({}).grid, 0);
    EXPECT_EQ(LayoutAudit::usage().count(QLatin1Char('\n')), 4);
}

TEST_F(LayoutAuditTest, ACleanWindowGivesItsSummaryAndOneCleanRecord)
{
    EXPECT_EQ(auditTexts(QStringLiteral("Clean"), QStringLiteral("09-clean"), 4),
              QStringList(
                  {QStringLiteral("I 09-clean 120x80 items=1 hidden=0 grid=4"), QStringLiteral("I 09-clean: clean")}));
    // value(0) gives an empty string when nothing was logged, so the comparison fails instead of
    // reading past the end. A grid of 0 is written as "off".
    EXPECT_EQ(auditTexts(QStringLiteral("Clean"), QStringLiteral("mac"), 0).value(0),
              QStringLiteral("I mac 120x80 items=1 hidden=0 grid=off"));
}

TEST_F(LayoutAuditTest, NineFindingsOfOneKindGiveEightSamplesAndACountOfTheRest)
{
    const QStringList texts = auditTexts(QStringLiteral("Many"), QStringLiteral("many"), 0);
    // One summary, one heading for the kind, eight samples and one line for the rest: 1 + 1 + 8 +
    // 1 = 11. Fatal because the lines are then read by index.
    ASSERT_EQ(texts.size(), 11) << texts.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(texts[1], QStringLiteral("W many overflow x9"));
    EXPECT_EQ(texts[2],
              QStringLiteral("W     /Rectangle (Many.qml) at 95.0,0.0 10.0x10.0 escapes 0.0,0.0 100.0x100.0"));
    // Samples keep the order of the walk: texts[2] is the first rectangle and texts[9] the eighth,
    // [7]. The ninth shows up only in the count.
    EXPECT_EQ(texts[9],
              QStringLiteral("W     /Rectangle[7] (Many.qml) at 95.0,70.0 10.0x10.0 escapes 0.0,0.0 100.0x100.0"));
    EXPECT_EQ(texts[10], QStringLiteral("W     ... and 1 more"));
}

TEST_F(LayoutAuditTest, TheAuditOffOrNoQuickWindowLogsNothing)
{
    const auto window = loadScene(QStringLiteral("Clean"));
    const int mark = int(auditLogRecords().size());
    // A default Plan has the audit off. The next call has it on but no window, so each call tests
    // one of the two reasons to stay silent.
    auditWindow(window.get(), QImage(), QImage(), QStringLiteral("off"), LayoutAudit::Plan());
    auditWindow(nullptr, QImage(), QImage(), QStringLiteral("null"), plan(4));
    EXPECT_TRUE(auditTextsSince(mark).isEmpty());
}

} // namespace
