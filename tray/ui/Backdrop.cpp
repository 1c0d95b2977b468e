#include "tray/ui/Backdrop.h"

#include "common/windows/RegKeyOwner.h"
#include "common/windows/WindowsBuild.h"
#include "tray/base/TrayLog.h"
#include "tray/ui/WindowFrame.h"

#include "winapi.h"

#include <QWindow>

namespace Backdrop {

namespace {

constexpr uint32_t firstMicaBuild = 22000;
constexpr uint32_t firstBackdropTypeBuild = 22621;

struct Record {
    State state;
    bool resolvedOnce = false;
    bool probed = false;
};

Record &record()
{
    static Record instance;
    return instance;
}

bool compositionOn()
{
    BOOL enabled = FALSE;
    return SUCCEEDED(DwmIsCompositionEnabled(&enabled)) && enabled;
}

// A setting that cannot be read counts as on, as Windows itself defaults it.
bool transparencyOn()
{
    Vymora::RegKeyOwner key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, VY_W("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"), 0,
                      KEY_READ, key.receive()) != ERROR_SUCCESS)
        return true;
    DWORD value = 1;
    DWORD size = sizeof value;
    const LSTATUS status = RegQueryValueExW(key.get(), VY_W("EnableTransparency"), nullptr, nullptr,
                                            reinterpret_cast<BYTE *>(&value), &size);
    return status != ERROR_SUCCESS || value != 0;
}

bool highContrastOn()
{
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof contrast;
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
           (contrast.dwFlags & HCF_HIGHCONTRASTON);
}

// Once per process: a setting changed while the program runs is seen at the next start.
void probe(State &s)
{
    s.build = Vymora::windowsBuildNumber();
    s.composition = compositionOn();
    s.transparency = transparencyOn();
    s.remote = GetSystemMetrics(SM_REMOTESESSION) != 0;
    s.highContrast = highContrastOn();
}

Material toMaterial(int value)
{
    return value >= vibrancy && value <= solid ? Material(value) : solid;
}

// The first rule that holds decides.
void decide(State &s, int requested, int radius)
{
    const auto set = [&s](Material m, const QString &why) {
        s.resolved = m;
        s.reason = why;
    };
    if (requested == solid)
        return set(solid, QStringLiteral("nothing was asked for"));
    if (requested == vibrancy)
        return set(solid, QStringLiteral("vibrancy is a macOS material"));
    if (radius > 0)
        return set(solid, QStringLiteral("the surface is rounded by the page rather than by the compositor, which "
                                         "would paint the material square behind it"));
    if (s.highContrast)
        return set(solid, QStringLiteral("high contrast: the user's own colours replace the material"));
    if (!s.composition)
        return set(solid, QStringLiteral("no DWM composition, so nothing can be drawn behind us"));
    if (s.remote)
        return set(solid, QStringLiteral("remote session: the material would be re-encoded every frame"));
    if (!s.transparency)
        return set(solid, QStringLiteral("transparency effects are off in Settings > Personalisation"));
    if (s.build >= firstBackdropTypeBuild)
        return set(toMaterial(requested), QStringLiteral("DWMWA_SYSTEMBACKDROP_TYPE on build %1").arg(s.build));
    if (s.build >= firstMicaBuild)
        return set(mica, QStringLiteral("build %1 predates DWMWA_SYSTEMBACKDROP_TYPE, so DWMWA_MICA_EFFECT gives "
                                        "Mica whatever was asked for")
                             .arg(s.build));
    set(solid, QStringLiteral("this Windows build is older than 22000, which is before Mica"));
}

HRESULT setAttribute(HWND hwnd, DWORD attribute, DWORD value)
{
    return DwmSetWindowAttribute(hwnd, attribute, &value, sizeof value);
}

Material applySolid(QWindow *window, HWND hwnd)
{
    if (record().state.build >= firstBackdropTypeBuild)
        setAttribute(hwnd, DWMWA_SYSTEMBACKDROP_TYPE, DWMSBT_NONE);
    extendFrameIntoClient(window, 0);
    logInfo("backdrop") << "solid surface: " << record().state.reason;
    return solid;
}

Material applyMaterial(QWindow *window, HWND hwnd, Material m, bool dark)
{
    extendFrameIntoClient(window, 1);
    State &s = record().state;
    HRESULT result = S_OK;
    if (s.build < firstBackdropTypeBuild)
        result = setAttribute(hwnd, DWMWA_MICA_EFFECT, TRUE);
    else
        result = setAttribute(hwnd, DWMWA_SYSTEMBACKDROP_TYPE, m == acrylic ? DWMSBT_TRANSIENTWINDOW : DWMSBT_MAINWINDOW);
    if (SUCCEEDED(result)) {
        logInfo("backdrop") << materialName(m) << " applied dark=" << (dark ? "1" : "0") << " - " << s.reason;
        return m;
    }
    logWarning("backdrop") << "the DWM refused " << materialName(m)
                           << " on a build that should support it; using a solid surface";
    s.resolved = solid;
    s.reason = QStringLiteral("DwmSetWindowAttribute failed");
    extendFrameIntoClient(window, 0);
    return solid;
}

} // namespace

Material resolve(int requested, int radius)
{
    Record &r = record();
    if (!r.probed) {
        probe(r.state);
        r.probed = true;
    }
    r.resolvedOnce = true;
    r.state.requested = toMaterial(requested);
    r.state.radius = radius;
    decide(r.state, requested, radius);
    return r.state.resolved;
}

Material apply(QWindow *window, int requested, bool dark, int radius)
{
    if (!window)
        return solid;
    const Material m = resolve(requested, radius);
    const HWND hwnd = reinterpret_cast<HWND>(window->winId());
    if (!hwnd)
        return solid;
    // The title-bar colours follow the skin whatever the material; a build that does not know the
    // attribute simply refuses it.
    setAttribute(hwnd, DWMWA_USE_IMMERSIVE_DARK_MODE, dark ? TRUE : FALSE);
    return m == solid ? applySolid(window, hwnd) : applyMaterial(window, hwnd, m, dark);
}

const State &state()
{
    Record &r = record();
    if (!r.resolvedOnce)
        resolve(r.state.requested, r.state.radius);
    return r.state;
}

void report()
{
    const State &s = state();
    TrayLog::section("backdrop");
    const auto flag = [](bool on) { return on ? "1" : "0"; };
    logInfo("backdrop") << "requested=" << materialName(s.requested) << " resolved=" << materialName(s.resolved)
                        << " radius=" << s.radius << " build=" << qint64(s.build)
                        << " composition=" << flag(s.composition) << " transparency=" << flag(s.transparency)
                        << " remote=" << flag(s.remote) << " highContrast=" << flag(s.highContrast);
    logInfo("backdrop") << "reason: " << s.reason;
}

const char *materialName(int material)
{
    switch (material) {
    case vibrancy:
        return "vibrancy";
    case mica:
        return "mica";
    case acrylic:
        return "acrylic";
    default:
        return "solid";
    }
}

bool isTranslucent(int material)
{
    return material != solid;
}

} // namespace Backdrop
