#include "tray/ui/Backdrop.h"

#include "tray/app/TrayLog.h"
#include "tray/ui/WindowsBuild.h"
#include "winapi.h"

#include <QWindow>

// This build decides the material and reports it; it does not yet set window attributes, so a
// window gets what the decision says.

namespace {

constexpr uint32_t systemBackdropBuild = 22621;
constexpr uint32_t micaBuild = 22000;
constexpr int remoteSessionMetric = 0x1000;

struct Record {
    Backdrop::State state;
    bool resolvedOnce = false;
    bool probed = false;
};

Record &record()
{
    static Record held;
    return held;
}

bool transparencyOn()
{
    DWORD value = 1;
    DWORD size = sizeof value;
    const LSTATUS read =
        RegGetValueW(HKEY_CURRENT_USER, VY_W("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
                     VY_W("EnableTransparency"), RRF_RT_REG_DWORD, nullptr, &value, &size);
    return read != ERROR_SUCCESS || value != 0;
}

bool highContrastOn()
{
    HIGHCONTRASTW contrast{sizeof(HIGHCONTRASTW), 0, nullptr};
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0)
        && (contrast.dwFlags & HCF_HIGHCONTRASTON);
}

void probe(Backdrop::State &state)
{
    state.build = windowsBuild();
    state.composition = true;
    state.transparency = transparencyOn();
    state.remote = GetSystemMetrics(remoteSessionMetric) != 0;
    state.highContrast = highContrastOn();
}

// The first rule that holds decides.
Backdrop::Material decide(const Backdrop::State &state, QString &reason)
{
    const Backdrop::Material requested = state.requested;
    const QString build = QString::number(state.build);
    if (requested == Backdrop::solid)
        return reason = QStringLiteral("nothing was asked for"), Backdrop::solid;
    if (requested == Backdrop::vibrancy)
        return reason = QStringLiteral("vibrancy is a macOS material"), Backdrop::solid;
    if (state.radius > 0)
        return reason = QStringLiteral("the surface is rounded by the page rather than by the compositor, which "
                                       "would paint the material square behind it"),
               Backdrop::solid;
    if (state.highContrast)
        return reason = QStringLiteral("high contrast: the user's own colours replace the material"), Backdrop::solid;
    if (!state.composition)
        return reason = QStringLiteral("no DWM composition, so nothing can be drawn behind us"), Backdrop::solid;
    if (state.remote)
        return reason = QStringLiteral("remote session: the material would be re-encoded every frame"), Backdrop::solid;
    if (!state.transparency)
        return reason = QStringLiteral("transparency effects are off in Settings > Personalisation"), Backdrop::solid;
    if (state.build >= systemBackdropBuild)
        return reason = QStringLiteral("DWMWA_SYSTEMBACKDROP_TYPE on build %1").arg(build), requested;
    if (state.build >= micaBuild)
        return reason = QStringLiteral("build %1 predates DWMWA_SYSTEMBACKDROP_TYPE, so DWMWA_MICA_EFFECT gives Mica "
                                       "whatever was asked for")
                            .arg(build),
               Backdrop::mica;
    return reason = QStringLiteral("this Windows build is older than 22000, which is before Mica"), Backdrop::solid;
}

} // namespace

namespace Backdrop {

Material resolve(int requested, int radius)
{
    Record &held = record();
    if (!held.probed) {
        probe(held.state);
        held.probed = true;
    }
    held.resolvedOnce = true;
    held.state.requested = Material(requested);
    held.state.radius = radius;
    const Material resolved = decide(held.state, held.state.reason);
    held.state.resolved = resolved;
    return resolved;
}

Material apply(QWindow *window, int requested, bool, int radius)
{
    if (!window)
        return solid;
    const Material material = resolve(requested, radius);
    return window->winId() ? material : solid;
}

const State &state()
{
    Record &held = record();
    if (!held.resolvedOnce)
        resolve(held.state.requested, held.state.radius);
    return held.state;
}

void report()
{
    const State &now = state();
    TrayLog::section("backdrop");
    logInfo("backdrop") << "requested=" << materialName(now.requested) << " resolved=" << materialName(now.resolved)
                        << " radius=" << now.radius << " build=" << qint64(now.build)
                        << " composition=" << int(now.composition) << " transparency=" << int(now.transparency)
                        << " remote=" << int(now.remote) << " highContrast=" << int(now.highContrast);
    logInfo("backdrop") << "reason: " << now.reason;
}

const char *materialName(int material)
{
    switch (material) {
    case vibrancy: return "vibrancy";
    case mica: return "mica";
    case acrylic: return "acrylic";
    default: return "solid";
    }
}

bool isTranslucent(int material)
{
    return material != solid;
}

} // namespace Backdrop
