#pragma once
// The program's stop: raised by the first stop request of any kind (a signal, a console event, the
// named stop event, the tray) and never taken back. The main thread does the stopping, but only when
// it next looks; work that a stopping program must not begin reads the stop right before each piece
// instead (the USB host before each search, probe, switch and open), so that it holds from the moment
// the request arrives.
namespace Vymora {

// Async-signal-safe: one lock-free store, which a signal handler may make.
void raiseProcessStop();
bool processStopRaised();

} // namespace Vymora
