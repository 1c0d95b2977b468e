#include "server/platform/InputMapper.h"

#include "server/platform/windows/WinInput.h"

namespace Vymora {

// Each session replays its client's input through a simulator of its own.
InputMapper::InputMapper() : input(std::make_unique<WinInput>()) {}

} // namespace Vymora
