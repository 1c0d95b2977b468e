#pragma once
#include "server/platform/windows/ICaptureSource.h"
#include "winapi.h"

#include <functional>
#include <memory>

namespace Vymora {

// Gives an opened capture backend for the current capture target, or none.
using CaptureSourceMaker = std::function<std::unique_ptr<ICaptureSource>()>;

// An opened backend for the current capture target: the one --capture names, else the best that opens
// here (Desktop Duplication, then Windows.Graphics.Capture, then GDI; GDI alone on systems without
// DXGI). None when the choice will not open. Prints why it chose what it did.
std::unique_ptr<ICaptureSource> chooseCaptureSource();
// Replaces the choice (an empty maker restores the built-in one); tests hand in scripted backends.
void setCaptureSourceMaker(CaptureSourceMaker maker);

// The backend when it opens; none (and the backend destroyed) when it does not.
std::unique_ptr<ICaptureSource> openSource(std::unique_ptr<ICaptureSource> source);

} // namespace Vymora
