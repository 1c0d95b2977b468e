#pragma once

namespace Vymora {

// The four lines that open a run: the version, and whether USB is on besides TCP.
void printBanner(bool usb);

} // namespace Vymora
