#include "tray/ui/GraphicsBackend.h"

#include "common/windows/ComOwner.h"
#include "common/windows/ModuleOwner.h"
#include "tray/base/TrayLog.h"

#include "winapi.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSGRendererInterface>

namespace {

using CreateDeviceFn = HRESULT(WINAPI *)(IDXGIAdapter *, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL *,
                                         UINT, UINT, ID3D11Device **, D3D_FEATURE_LEVEL *, ID3D11DeviceContext **);
using CompositionFn = HRESULT(WINAPI *)(BOOL *);

struct ProbeRecord {
    GraphicsProbe probe;
    bool ran = false;
};

ProbeRecord &record()
{
    static ProbeRecord instance;
    return instance;
}

const char *deviceWord(GfxDevice device)
{
    switch (device) {
    case GfxDevice::Hardware:
        return "hardware";
    case GfxDevice::Warp:
        return "warp";
    default:
        return "none";
    }
}

const char *pathWord(GfxPath path)
{
    switch (path) {
    case GfxPath::Default:
        return "default";
    case GfxPath::Warp:
        return "rhi-software(warp)";
    default:
        return "raster(software scenegraph)";
    }
}

const char *flag(bool on)
{
    return on ? "1" : "0";
}

QString hex(uint32_t value)
{
    return QString::number(value, 16);
}

bool compositionOn()
{
    const Vymora::ModuleOwner dwm(LoadLibraryW(VY_W("dwmapi.dll")));
    if (!dwm)
        return false;
    auto isEnabled = reinterpret_cast<CompositionFn>(GetProcAddress(dwm.get(), "DwmIsCompositionEnabled"));
    BOOL enabled = FALSE;
    return isEnabled && SUCCEEDED(isEnabled(&enabled)) && enabled;
}

QString adapterNames()
{
    QStringList names;
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i, device.cb = sizeof device) {
        const QString name = QString::fromUtf16(device.DeviceString);
        if ((device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) && !name.isEmpty() && !names.contains(name))
            names << name;
    }
    return names.join(QStringLiteral(", "));
}

// One device, released at once: only its feature level matters.
bool tryDevice(CreateDeviceFn create, D3D_DRIVER_TYPE driverType, uint32_t &featureLevel, QString &error)
{
    const D3D_FEATURE_LEVEL wanted[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    Vymora::ComOwner<ID3D11Device> device;
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    const HRESULT result =
        create(nullptr, driverType, nullptr, 0, wanted, 2, D3D11_SDK_VERSION, device.out(), &level, nullptr);
    if (FAILED(result)) {
        error = hresultName(result);
        return false;
    }
    device.reset();
    featureLevel = uint32_t(level);
    if (level >= D3D_FEATURE_LEVEL_11_0)
        return true;
    error = QStringLiteral("feature level 0x%1 below 11_0").arg(hex(featureLevel), 4, QLatin1Char('0'));
    return false;
}

void probeDevices(GraphicsProbe &p)
{
    const Vymora::ModuleOwner d3d11(LoadLibraryW(VY_W("d3d11.dll")));
    auto create = d3d11 ? reinterpret_cast<CreateDeviceFn>(GetProcAddress(d3d11.get(), "D3D11CreateDevice")) : nullptr;
    p.d3d11Loaded = create != nullptr;
    if (!create) {
        p.hardwareError = QStringLiteral("d3d11.dll unavailable");
    } else if (tryDevice(create, D3D_DRIVER_TYPE_HARDWARE, p.featureLevel, p.hardwareError)) {
        p.hardwareOk = true;
    } else {
        QString warpError;
        uint32_t warpLevel = 0;
        p.warpOk = tryDevice(create, D3D_DRIVER_TYPE_WARP, warpLevel, warpError);
        p.featureLevel = p.warpOk ? warpLevel : 0;
    }
}

void runProbe(GraphicsProbe &p)
{
    p.composition = compositionOn();
    p.remoteSession = GetSystemMetrics(SM_REMOTESESSION) != 0;
    p.adapter = adapterNames();
    probeDevices(p);
    p.device = p.hardwareOk ? GfxDevice::Hardware : p.warpOk ? GfxDevice::Warp : GfxDevice::None;
}

// A graphics choice already made in the environment, as "NAME=value"; empty when there is none.
QString environmentRequest()
{
    for (const char *name : {"QSG_RHI_BACKEND", "QT_QUICK_BACKEND", "QSG_RHI_PREFER_SOFTWARE_RENDERER"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return QString::fromLatin1(name) + QLatin1Char('=') + value;
    }
    return QString();
}

void decide(GraphicsProbe &p, const QString &word, const QString &environment)
{
    const auto set = [&p](GfxPath path, const QString &override, const QString &reason) {
        p.path = path;
        p.override = override;
        p.reason = reason;
    };
    const QString forced = QStringLiteral("--gfx=") + word;
    if (word == QLatin1String("auto") && !environment.isEmpty())
        return set(GfxPath::Default, environment, QStringLiteral("left alone, the environment already asked for a backend"));
    if (word == QLatin1String("hardware") || word == QLatin1String("d3d11"))
        return set(GfxPath::Default, forced, QStringLiteral("forced: Qt's default backend"));
    if (word == QLatin1String("warp") || word == QLatin1String("software"))
        return set(GfxPath::Warp, forced, QStringLiteral("forced: RHI on WARP"));
    if (word == QLatin1String("raster"))
        return set(GfxPath::Raster, forced, QStringLiteral("forced: software scene graph"));
    if (p.device == GfxDevice::Hardware)
        return set(GfxPath::Default, QString(), QStringLiteral("a D3D11 hardware device came up, nothing to change"));
    if (p.device == GfxDevice::Warp)
        return set(GfxPath::Warp, QString(),
                   QStringLiteral("no hardware device (%1), rasterising on WARP instead").arg(p.hardwareError));
    set(GfxPath::Raster, QString(),
        QStringLiteral("no D3D11 device at all (%1), falling back to the software scene graph").arg(p.hardwareError));
}

void applyPath(const GraphicsProbe &p)
{
    if (p.path == GfxPath::Warp)
        qputenv("QSG_RHI_PREFER_SOFTWARE_RENDERER", "1");
    if (p.path == GfxPath::Raster)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickWindow::setDefaultAlphaBuffer(p.composition && p.path != GfxPath::Raster);
}

void logChoice(const GraphicsProbe &p)
{
    logInfo("gfx") << "device=" << deviceWord(p.device) << " featureLevel=0x" << hex(p.featureLevel)
                   << " backend=" << pathWord(p.path) << " rhiPorted=1 composition=" << flag(p.composition)
                   << " alphaBuffer=" << flag(QQuickWindow::hasDefaultAlphaBuffer())
                   << " effects=" << flag(GraphicsBackend::effectsEnabled());
    logInfo("gfx") << "adapter=" << (p.adapter.isEmpty() ? QStringLiteral("(unknown)") : p.adapter)
                   << (p.remoteSession ? " remote-session" : "");
    if (!p.override.isEmpty())
        logInfo("gfx") << "override " << p.override;
    logInfo("gfx") << p.reason;
}

QString geometryText(const QRect &r)
{
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

void reportScreen(const QScreen *screen, bool primary)
{
    LogLine line = logInfo("gfx");
    QTextStream *out = line.stream();
    if (!out)
        return;
    *out << "screen \"" << screen->name() << "\" geom=" << geometryText(screen->geometry())
         << " avail=" << geometryText(screen->availableGeometry()) << " dpr=" << screen->devicePixelRatio()
         << " logicalDpi=" << screen->logicalDotsPerInch() << " depth=" << screen->depth()
         << " refresh=" << screen->refreshRate() << (primary ? " primary" : "");
}

void reportScreens()
{
    TrayLog::section("screens");
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    const QScreen *primary = QGuiApplication::primaryScreen();
    for (const QScreen *screen : QGuiApplication::screens())
        reportScreen(screen, screen == primary);
    logInfo("gfx") << "platform=" << QGuiApplication::platformName();
}

} // namespace

namespace GraphicsBackend {

const GraphicsProbe &probe()
{
    ProbeRecord &r = record();
    if (!r.ran) {
        runProbe(r.probe);
        r.ran = true;
    }
    return r.probe;
}

void choose(const QString &mode)
{
    probe();
    GraphicsProbe &p = record().probe;
    const QString word = mode.isEmpty() ? QStringLiteral("auto") : mode.toLower();
    decide(p, word, environmentRequest());
    applyPath(p);
    logChoice(p);
}

void report()
{
    const GraphicsProbe &p = probe();
    TrayLog::section("graphics");
    logInfo("gfx") << "d3d11.dll=" << flag(p.d3d11Loaded) << " hardware=" << flag(p.hardwareOk)
                   << " warp=" << flag(p.warpOk) << " featureLevel=0x" << hex(p.featureLevel)
                   << (p.hardwareError.isEmpty() ? QString() : QStringLiteral(" hardwareError=") + p.hardwareError);
    logInfo("gfx") << "chosen=" << pathWord(p.path) << " (" << p.reason << ")";
    const QString backend = QQuickWindow::sceneGraphBackend();
    logInfo("gfx") << "QQuickWindow::graphicsApi=" << int(QQuickWindow::graphicsApi())
                   << " sceneGraphBackend=" << (backend.isEmpty() ? QStringLiteral("(rhi)") : backend)
                   << " defaultAlphaBuffer=" << flag(QQuickWindow::hasDefaultAlphaBuffer());
    reportScreens();
}

QString usage()
{
    return QStringLiteral("  --gfx=MODE         auto (default), hardware, warp or raster; forces the\n"
                          "                     scene-graph path so all three can be tested anywhere\n");
}

bool effectsEnabled()
{
    return record().probe.path != GfxPath::Raster;
}

bool translucencyAvailable()
{
    const GraphicsProbe &p = probe();
    return p.composition && p.path != GfxPath::Raster;
}

} // namespace GraphicsBackend

QString hresultName(int32_t code)
{
    switch (code) {
    case E_INVALIDARG:
        return QStringLiteral("E_INVALIDARG");
    case E_OUTOFMEMORY:
        return QStringLiteral("E_OUTOFMEMORY");
    case E_NOTIMPL:
        return QStringLiteral("E_NOTIMPL");
    case DXGI_ERROR_INVALID_CALL:
        return QStringLiteral("DXGI_ERROR_INVALID_CALL");
    case DXGI_ERROR_UNSUPPORTED:
        return QStringLiteral("DXGI_ERROR_UNSUPPORTED");
    case DXGI_ERROR_DRIVER_INTERNAL_ERROR:
        return QStringLiteral("DXGI_ERROR_DRIVER_INTERNAL_ERROR");
    case DXGI_ERROR_DEVICE_REMOVED:
        return QStringLiteral("DXGI_ERROR_DEVICE_REMOVED");
    default:
        return QStringLiteral("0x%1").arg(hex(uint32_t(code)), 8, QLatin1Char('0'));
    }
}
