#pragma once

class QCommandLineParser;

namespace Vymora {

// Runs the first maintenance command given, in their fixed order, and sets the exit code; false
// when none is given and the server should run. Past the display-driver commands it sets the USB
// log level from --usb-debug, for the USB commands and the normal run alike.
bool runOneShotCommand(const QCommandLineParser &parser, int &exitCode);

} // namespace Vymora
