#pragma once
#include "server/platform/ICaptureSource.h"

#include <functional>
#include <memory>

namespace Vymora {

// Gives an opened capture backend for the current capture target, or none.
using CaptureSourceMaker = std::function<std::unique_ptr<ICaptureSource>()>;

// The backend the capture plugin should use now; none while no backend is built into this program.
std::unique_ptr<ICaptureSource> chooseCaptureSource();
// Replaces the choice (an empty maker restores the built-in one); tests hand in scripted backends.
void setCaptureSourceMaker(CaptureSourceMaker maker);

} // namespace Vymora
