// The audit's control check on a small scene of controls drawn the way a dark sheet once drew them, a
// shade darker than the page and without an edge, and again with an edge, accent faces and a knob
// that stands out.
#include "tray/diagnostics/AuditControls.h"

#include "tests/tray/diagnostics/support/AuditScenes.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QQuickWindow>
#include <QRegularExpression>

namespace {

// The audit's records of the scene, drawn with its flag set as given.
QStringList auditScene(const char *name, const char *flag, bool value)
{
    const Scene scene = loadScene(QLatin1String(name));
    if (!scene.window)
        return {};
    scene->setProperty(flag, value);
    const QImage picture = scene->grabWindow();
    EXPECT_FALSE(picture.isNull());
    const int mark = int(auditLogRecords().size());
    LayoutAudit::Plan plan;
    plan.audit = true;
    auditWindow(scene.get(), picture, QImage(), QStringLiteral("controls"), plan);
    return auditTextsSince(mark);
}

QStringList auditControls(bool edged)
{
    return auditScene("Controls", "edged", edged);
}

bool hasLine(const QStringList &texts, const QString &pattern)
{
    return !texts.filter(QRegularExpression(pattern)).isEmpty();
}

class AuditControlsTest : public ::testing::Test {
protected:
    void SetUp() override { startAuditTestProcess(); }
};

TEST_F(AuditControlsTest, ControlsWithoutAnEdgeAreFound)
{
    const QStringList texts = auditControls(false);
    const std::string all = texts.join(QLatin1Char('\n')).toStdString();
    // Every enabled control's edge, and the switch's knob on its track; the checked box's tick and the
    // chosen disc's dot stand out from their faces, and the disabled box is not judged.
    EXPECT_TRUE(texts.contains(QStringLiteral("W controls control x8"))) << all;
    EXPECT_TRUE(hasLine(texts, QStringLiteral("\"Unchecked\" edge #18181a on #1e1e20 = 1\\.0\\d:1, needs 3\\.0:1$")))
        << all;
    for (const char *name : {"Checked", "Color", "Switch", "5901", "Grayscale"})
        EXPECT_TRUE(hasLine(texts, QStringLiteral("\"%1\" edge #[0-9a-f]{6} on #1e1e20 = 1\\.\\d\\d:1").arg(name)))
            << name << "\n"
            << all;
    EXPECT_TRUE(hasLine(texts, QStringLiteral("\"Switch\" mark #232325 on #18181a = 1\\.\\d\\d:1"))) << all;
    EXPECT_TRUE(hasLine(texts, QStringLiteral("Slider.* edge #18181a on #1e1e20"))) << all;
    EXPECT_FALSE(hasLine(texts, QStringLiteral("\"Disabled\""))) << all;
}

TEST_F(AuditControlsTest, EdgedControlsWithVisibleMarksPass)
{
    const QStringList texts = auditControls(true);
    EXPECT_FALSE(hasLine(texts, QStringLiteral(" control "))) << texts.join(QLatin1Char('\n')).toStdString();
}

// A default button whose face is a shade off the others' is found once beside each of them; a deep
// accent face stands apart from them but stands out from the window less than they do, and is found
// once below each; a bright accent face passes. Flat buttons and a disabled default one are not judged.
TEST_F(AuditControlsTest, ADefaultButtonMustStandApartFromTheOthers)
{
    struct Case {
        const char *flag; // the scene's flag set to value
        bool value;
        QStringList lines;
    };
    const Case cases[] = {
        {"distinct", false,
         {QStringLiteral("\"Apply\" default face #5a5c60 beside \"Cancel\" face #5a5a5c = 1\\.0\\d:1, needs 1\\.5:1$"),
          QStringLiteral("\"Apply\" default face #5a5c60 beside \"Later\" face #545456 = 1\\.\\d\\d:1, needs 1\\.5:1$")}},
        {"distinct", true,
         {QStringLiteral("\"Apply\" default face #1b3748 on #1e1e20 = 1\\.\\d\\d:1, below \"Cancel\" face #5a5a5c = "
                         "2\\.\\d\\d:1$"),
          QStringLiteral("\"Apply\" default face #1b3748 on #1e1e20 = 1\\.\\d\\d:1, below \"Later\" face #545456 = "
                         "2\\.\\d\\d:1$")}},
        {"bright", true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.flag) + (c.value ? " set" : " not set"));
        const QStringList texts = auditScene("Buttons", c.flag, c.value);
        const std::string all = texts.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(texts.filter(QStringLiteral(" default face ")).size(), c.lines.size()) << all;
        for (const QString &line : c.lines)
            EXPECT_TRUE(hasLine(texts, line)) << line.toStdString() << "\n" << all;
        EXPECT_FALSE(hasLine(texts, QStringLiteral("\"(Flat|Off)\""))) << all;
    }
}

} // namespace
