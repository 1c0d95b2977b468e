/*
 * Picks a capture backend and hands it out already opened. An installed maker takes precedence;
 * otherwise a backend named in the configuration is tried alone, while the automatic choice works
 * through its fallbacks until one opens. openSource joins these steps: it turns a source that will
 * not open into null, which means try the next one or, at the end, no capture.
 */
#include "server/platform/windows/CaptureSourceChooser.h"

#include "common/windows/ModuleOwner.h"
#include "common/windows/WindowsBuild.h"
#include "server/base/Log.h"
#include "server/base/ServerConfig.h"
#include "server/platform/windows/CaptureBackendRow.h"
#include "server/platform/windows/DdaSource.h"
#include "server/platform/windows/GdiSource.h"
#include "server/platform/windows/WgcSource.h"

namespace Vymora {

namespace {

// Desktop Duplication came with Windows 8 (build 9200).
constexpr uint32_t FirstDuplicationBuild = 9200;

// Empty until setCaptureSourceMaker fills it; being a local static, it exists before its first use
// whoever asks first.
CaptureSourceMaker &installedMaker()
{
    static CaptureSourceMaker maker;
    return maker;
}

bool moduleLoads(LPCWSTR name)
{
    // Searches the system directory only, so a DLL of the same name beside the program is not
    // picked up.
    return bool(ModuleOwner(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)));
}

std::unique_ptr<ICaptureSource> chooseAutomatically()
{
    const uint32_t build = windowsBuildNumber();
    // Build 0 does not count as an old Windows; it goes on to the DLL check below.
    if (build >= 1 && build < FirstDuplicationBuild) {
        logOut("Windows build %u has no Desktop Duplication; capturing through GDI", unsigned(build));
        return openSource(std::make_unique<GdiSource>());
    }
    if (!moduleLoads(VY_W("dxgi.dll")) || !moduleLoads(VY_W("d3d11.dll"))) {
        logErr("this system has no DXGI; capturing through GDI");
        return openSource(std::make_unique<GdiSource>());
    }
    if (std::unique_ptr<ICaptureSource> dda = openSource(std::make_unique<DdaSource>()))
        return dda;
    if (wgcAvailable()) {
        logErr("Desktop Duplication would not start; capturing through Windows.Graphics.Capture");
        if (std::unique_ptr<ICaptureSource> wgc = openSource(std::make_unique<WgcSource>()))
            return wgc;
    }
    logErr("nothing better would start; capturing through GDI");
    return openSource(std::make_unique<GdiSource>());
}

std::unique_ptr<ICaptureSource> chooseBuiltIn()
{
    const auto backend = CaptureBackend(serverConfig().captureBackend);
    const CaptureBackendRow *row = captureBackendRow(backend);
    // A value without a row is treated as Auto. Auto's make is null too, so it must leave here
    // before the next test, which would report it as a macOS backend.
    if (!row || backend == CaptureBackend::Auto)
        return chooseAutomatically();
    if (!row->make) {
        logErr("--capture %s is a macOS backend; this build has no such path", captureBackendName(backend));
        return nullptr;
    }
    logOut("capturing %s, as asked", row->how);
    // A named backend has no fallback: when it will not open, the caller gets null.
    return openSource(row->make());
}

} // namespace

std::unique_ptr<ICaptureSource> chooseCaptureSource()
{
    const CaptureSourceMaker &maker = installedMaker();
    if (maker)
        return maker();
    return chooseBuiltIn();
}

void setCaptureSourceMaker(CaptureSourceMaker maker)
{
    installedMaker() = std::move(maker);
}

std::unique_ptr<ICaptureSource> openSource(std::unique_ptr<ICaptureSource> source)
{
    if (!source || !source->open())
        return nullptr;
    return source;
}

} // namespace Vymora
