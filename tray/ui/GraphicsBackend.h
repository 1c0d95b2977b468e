#pragma once
// How Qt Quick draws the tray's windows: Qt's default (Direct3D 11 on a hardware adapter), the same
// on WARP, or the software scene graph. Chosen once, before the application object exists, from
// --gfx= and a one-time probe of Direct3D 11 and the compositor.
#include <QString>

#include <cstdint>

enum class GfxDevice { Hardware = 0, Warp = 1, None = 2 };
enum class GfxPath { Default = 0, Warp = 1, Raster = 2 };

struct GraphicsProbe {
    GfxDevice device = GfxDevice::Hardware;
    GfxPath path = GfxPath::Default;
    uint32_t featureLevel = 0;
    bool d3d11Loaded = false;
    bool hardwareOk = false;
    bool warpOk = false;
    bool composition = false;
    bool remoteSession = false;
    QString adapter;
    QString hardwareError;
    QString override;
    QString reason;
};

namespace GraphicsBackend {

// The record; the probe runs on the first call (it creates at most two devices and releases them).
const GraphicsProbe &probe();
// mode is the text after "--gfx=" ("auto" when absent). Call once, before the application exists.
void choose(const QString &mode);
// The "graphics" and "screens" sections of the build report.
void report();
QString usage();
// False on the software scene graph, which draws no shader effects.
bool effectsEnabled();
// Windows may be see-through only with composition on and a hardware-style scene graph.
bool translucencyAvailable();

} // namespace GraphicsBackend

// The Windows SDK name of the device errors the probe meets, else "0x" and eight hex digits.
QString hresultName(int32_t code);
