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

// The audit's records of the scene, drawn as it is set now.
QStringList auditControls(bool edged)
{
    const Scene scene = loadScene(QStringLiteral("Controls"));
    if (!scene.window)
        return {};
    scene->setProperty("edged", edged);
    const QImage picture = scene->grabWindow();
    EXPECT_FALSE(picture.isNull());
    const int mark = int(auditLogRecords().size());
    LayoutAudit::Plan plan;
    plan.audit = true;
    auditWindow(scene.get(), picture, QImage(), QStringLiteral("controls"), plan);
    return auditTextsSince(mark);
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

} // namespace
