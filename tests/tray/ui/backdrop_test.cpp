// The window material: which rule decides on which desktop, what reaches the compositor, and what the
// build report says. The desktop is read once per process, so each machine runs in a fresh copy of the
// test program.
#include "tray/ui/Backdrop.h"
#include "tests/support/Emulation.h"

#include "tests/tray/ui/support/UiTestSupport.h"
#include "tests/winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

using winshim::Json;

namespace {

// machine() writes EnableTransparency under this key before a run, and one test edits the same key
// during a run.
const char personalize[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// A machine of the given build with members added; transparency is the registry value (-1: absent).
std::string machine(int build, int transparency = -1, const Json &extra = Json::object())
{
    // The copy of extra comes first and the build is set over it, so the build argument wins if
    // extra also names one. Registry values already in extra stay, because the next step adds a
    // single entry below them.
    Json m = extra;
    m["windowsBuild"] = build;
    // Zero is a real setting (transparency off), so only a negative argument leaves the value out.
    // With 0 the registry holds 0; with -1 it has no such entry.
    if (transparency >= 0)
        m["registry"][personalize]["EnableTransparency"] = transparency;
    return m.dump();
}

// Runs check on the machine in a fresh copy of the program; check answers "" or what went wrong.
void inFreshProcess(const std::string &machineText, const std::function<std::string(ScopedMachine &)> &check)
{
    // Runs in the child process. The one thing the parent judges is the exit code, so the failure
    // text goes to stderr for a person to read.
    const auto body = [&] {
        std::string failure;
        {
            // The machine has to be in place before the Ui process starts and before check runs,
            // because the desktop facts are read once and then kept. The inner block ends its life
            // before the exit below, which runs no destructors.
            ScopedMachine scoped(machineText);
            startUiTestProcess();
            failure = check(scoped);
        }
        if (!failure.empty())
            std::fprintf(stderr, "FAILED: %s\n", failure.c_str());
        // std::_Exit leaves at once, without static destructors or exit handlers, so nothing
        // during shutdown can change the result that check gave.
        std::_Exit(failure.empty() ? 0 : 1);
    };
    // The threadsafe style starts the test program anew instead of only forking, so the child
    // holds no desktop facts from an earlier case. The child runs the test body again up to the
    // same EXPECT_EXIT, which is why a check may capture its table row by reference: the row is
    // rebuilt there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "") << machineText;
}

// The compositor calls the program made for one window, as [attribute, value] or ["margins", m].
Json dwmCalls(ScopedMachine &scoped, QWindow &window)
{
    // Calls keep the order in which they were recorded, and comparing two arrays is sensitive to
    // order, so the tests pin the sequence of compositor calls as well as their values.
    Json out = Json::array();
    // Asking for winId gives the window a native handle if it has none yet, so this works for a
    // QWindow that is never shown.
    const uint64_t hwnd = window.winId();
    const Json observed = scoped.observed();
    for (const Json &call : winshim::elements(winshim::member(observed, "windowCalls"))) {
        // Calls made for other windows of the process are dropped, so they cannot disturb the
        // comparison.
        if (winshim::intOf(winshim::member(call, "hwnd")) != int64_t(hwnd))
            continue;
        const std::string api = winshim::textOf(winshim::member(call, "api"));
        if (api == "DwmSetWindowAttribute")
            out.push_back(Json::array({call["attribute"], call["value"]}));
        if (api == "DwmExtendFrameIntoClientArea")
            out.push_back(Json::array({"margins", call["margins"]}));
    }
    return out;
}

// An empty string means a match, the same convention inFreshProcess uses for success, so a check
// can return this result directly.
std::string describe(const Json &got, const Json &expected)
{
    return got == expected ? std::string() : "got " + got.dump() + ", expected " + expected.dump();
}

// The margins expected for a solid surface, one on each side, against -1 on each side where a
// material is to fill the whole window.
const Json shadowMargins = Json::array({"margins", {1, 1, 1, 1}});
const Json wholeMargins = Json::array({"margins", {-1, -1, -1, -1}});

} // namespace

// Some rows break two rules at once to pin their order. High contrast with transparency off must
// give the high contrast reason, and missing composition in a remote session must give the
// composition reason.
TEST(Backdrop, TheFirstRuleThatHoldsDecides)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    using Backdrop::acrylic;
    using Backdrop::mica;
    using Backdrop::solid;
    using Backdrop::vibrancy;
    const QString rounded = QStringLiteral(
        "the surface is rounded by the page rather than by the compositor, which would paint the material square "
        "behind it");
    const QString highContrast = QStringLiteral("high contrast: the user's own colours replace the material");
    // The reason is compared along with the material, since many rows resolve to solid and only
    // the text tells which rule decided.
    struct Row {
        std::string machine;
        int requested;
        int radius;
        Backdrop::Material resolved;
        QString reason;
    };
    // The builds sit on the edges of the rules: 21999 gives solid, 22000 gives Mica even for
    // acrylic, and 22621 gives what was asked for. A radius of 1 already forces solid while -4
    // does not, and a transparency value of 7 counts as on just as 1 does.
    const Row rows[] = {
        {machine(22631), solid, 0, solid, QStringLiteral("nothing was asked for")},
        {machine(22631), vibrancy, 0, solid, QStringLiteral("vibrancy is a macOS material")},
        {machine(22631), mica, 1, solid, rounded},
        {machine(22631), mica, 0, mica, QStringLiteral("DWMWA_SYSTEMBACKDROP_TYPE on build 22631")},
        {machine(22631), acrylic, -4, acrylic, QStringLiteral("DWMWA_SYSTEMBACKDROP_TYPE on build 22631")},
        {machine(22631, 0, {{"highContrast", true}}), mica, 0, solid, highContrast},
        {machine(22631, 1, {{"dwmComposition", false}, {"remoteSession", true}}), mica, 0, solid,
         QStringLiteral("no DWM composition, so nothing can be drawn behind us")},
        {machine(22631, 1, {{"remoteSession", true}}), acrylic, 0, solid,
         QStringLiteral("remote session: the material would be re-encoded every frame")},
        {machine(22631, 0), mica, 0, solid, QStringLiteral("transparency effects are off in Settings > Personalisation")},
        {machine(22621, 1), acrylic, 0, acrylic, QStringLiteral("DWMWA_SYSTEMBACKDROP_TYPE on build 22621")},
        {machine(22000, 7), acrylic, 0, mica,
         QStringLiteral("build 22000 predates DWMWA_SYSTEMBACKDROP_TYPE, so DWMWA_MICA_EFFECT gives Mica whatever "
                        "was asked for")},
        {machine(21999), mica, 0, solid, QStringLiteral("this Windows build is older than 22000, which is before Mica")},
        // Unreadable settings: transparency counts as on, high contrast as off.
        {machine(22631, -1, {{"faults", {{"RegOpenKeyExW", Json::object()}, {"SystemParametersInfoW", Json::object()}}}}),
         mica, 0, mica, QStringLiteral("DWMWA_SYSTEMBACKDROP_TYPE on build 22631")},
    };
    for (const Row &row : rows) {
        inFreshProcess(row.machine, [&row](ScopedMachine &) {
            const Backdrop::Material got = Backdrop::resolve(row.requested, row.radius);
            const Backdrop::State &s = Backdrop::state();
            // The return value and the stored state must agree, and the radius is stored as given,
            // including the -4 that counts as not rounded.
            const bool ok = got == row.resolved && s.resolved == row.resolved && s.reason == row.reason &&
                            s.radius == row.radius;
            return ok ? std::string() : std::to_string(got) + " " + s.reason.toStdString();
        });
    }
}

TEST(Backdrop, TheDesktopIsReadOnceAndTheReportShowsTheLatestDecision)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    inFreshProcess(machine(22631), [](ScopedMachine &scoped) {
        // Nothing has been resolved yet, so the report shows the starting state: solid requested
        // and resolved, radius 0. The machine has no EnableTransparency value, and the report
        // still says transparency=1.
        Backdrop::report();
        const bool before =
            recordsEndingWith(QStringLiteral("requested=solid resolved=solid radius=0 build=22631 composition=1 "
                                             "transparency=1 remote=0 highContrast=0")) == 1 &&
            recordsEndingWith(QStringLiteral("reason: nothing was asked for")) == 1 &&
            recordsEndingWith(QStringLiteral("---- backdrop ----")) == 1;
        // The change comes after the report has read the desktop. A fresh read would now turn mica
        // into solid, so getting mica back proves that the first reading is kept.
        scoped.edit([](Json &m) { m["registry"][personalize]["EnableTransparency"] = 0; });
        const bool still = Backdrop::resolve(Backdrop::mica, 0) == Backdrop::mica && Backdrop::state().transparency;
        return before && still ? std::string() : logRecords().join(QLatin1Char('|')).toStdString();
    });
}

TEST(Backdrop, ApplySetsTheAttributesOfTheBuild)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    struct Row {
        int build;
        Backdrop::Material requested;
        bool dark;
        Backdrop::Material got;
        Json calls;
    };
    // Attribute 20 follows the dark flag, 1 for dark and 0 for light. Attribute 38 carries the
    // material: 3 for acrylic, 2 for mica, 1 for solid. For a material the margins are opened
    // before its attribute is set; for solid they are set last.
    const Row rows[] = {
        {22000, Backdrop::acrylic, true, Backdrop::mica, Json::array({{20, 1}, wholeMargins, {1029, 1}})},
        {22621, Backdrop::acrylic, false, Backdrop::acrylic, Json::array({{20, 0}, wholeMargins, {38, 3}})},
        {22621, Backdrop::mica, true, Backdrop::mica, Json::array({{20, 1}, wholeMargins, {38, 2}})},
        {22621, Backdrop::solid, true, Backdrop::solid, Json::array({{20, 1}, {38, 1}, shadowMargins})},
        // Before the backdrop type exists nothing is cleared: the margins alone make the surface solid.
        {22000, Backdrop::solid, false, Backdrop::solid, Json::array({{20, 0}, shadowMargins})},
    };
    for (const Row &row : rows) {
        inFreshProcess(machine(row.build, 1), [&row](ScopedMachine &scoped) {
            QWindow window;
            const Backdrop::Material got = Backdrop::apply(&window, row.requested, row.dark, 0);
            const std::string calls = describe(dwmCalls(scoped, window), row.calls);
            // A wrong material is reported ahead of the calls, since the calls would differ as a
            // consequence.
            if (got != row.got)
                return "material " + std::to_string(got);
            return calls;
        });
    }
}

TEST(Backdrop, ARefusedMaterialFallsBackToASolidSurface)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    // The cast makes the value negative, which is how an HRESULT signals failure. The fault is set
    // for DwmSetWindowAttribute alone, so the margin calls still succeed.
    const Json refusal = {{"DwmSetWindowAttribute", {{"result", int32_t(0x80070057)}}}};
    inFreshProcess(machine(22621, 1, {{"faults", refusal}}), [](ScopedMachine &scoped) {
        QWindow window;
        const bool solid = Backdrop::apply(&window, Backdrop::mica, true, 0) == Backdrop::solid;
        const Backdrop::State &s = Backdrop::state();
        // The state keeps what was asked for next to what was reached, so the report can show
        // requested=mica beside resolved=solid.
        const bool recorded = s.resolved == Backdrop::solid && s.requested == Backdrop::mica &&
                              s.reason == QStringLiteral("DwmSetWindowAttribute failed");
        // The warning must appear once, and the filter for warnings of this category makes sure no
        // second one with another text was logged.
        const bool warned =
            recordsEndingWith(QStringLiteral("the DWM refused mica on a build that should support it; using a solid "
                                             "surface")) == 1 &&
            logRecords().filter(QStringLiteral(" W backdrop ")).size() == 1;
        Backdrop::report();
        const bool reported = recordsEndingWith(QStringLiteral("requested=mica resolved=solid radius=0 build=22621 "
                                                               "composition=1 transparency=1 remote=0 highContrast=0")) == 1;
        // The refused attribute calls do not show up here, so just the margins remain: first
        // opened for the material, then drawn back to the solid ones after the refusal.
        const std::string calls = describe(dwmCalls(scoped, window), Json::array({wholeMargins, shadowMargins}));
        if (!(solid && recorded && warned && reported))
            return logRecords().join(QLatin1Char('|')).toStdString();
        return calls;
    });
}

TEST(Backdrop, NoWindowGetsSolidWithoutTouchingTheRecord)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    inFreshProcess(machine(22631, 1), [](ScopedMachine &) {
        // Build 22631 with transparency on would grant mica, so solid can come only from the
        // missing window.
        const bool solid = Backdrop::apply(nullptr, Backdrop::mica, true, 0) == Backdrop::solid;
        // Solid is the requested value the state starts with; a recorded request would read mica
        // here.
        const bool untouched = Backdrop::state().requested == Backdrop::solid;
        return solid && untouched ? std::string() : std::string("the record changed");
    });
}

TEST(Backdrop, NamesAndTranslucency)
{
    // The position is the material's number: 0 vibrancy, 1 mica, 2 acrylic, 3 solid. Numbers
    // outside that range, such as 4 and -1, are named solid too.
    const char *names[] = {"vibrancy", "mica", "acrylic", "solid", "solid", "solid"};
    for (int m = 0; m < 5; ++m)
        EXPECT_STREQ(Backdrop::materialName(m), names[m]) << m;
    EXPECT_STREQ(Backdrop::materialName(-1), "solid");
    // The number 4 counts as translucent although its name is solid, so the name cannot stand in
    // for this test. Of the values tried, 3 alone is opaque.
    for (int m : {0, 1, 2, 4})
        EXPECT_TRUE(Backdrop::isTranslucent(m)) << m;
    EXPECT_FALSE(Backdrop::isTranslucent(3));
}
