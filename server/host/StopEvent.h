#pragma once
// The named stop event: every running server of the session watches "Local\VymoraServerStop", and
// `VymoraServer --stop` signals it and waits until every server holding it has gone.
#include <functional>

namespace Vymora {

// Results of requestStopServer.
constexpr int StopNoServer = 0;
constexpr int StopStopped = 1;
constexpr int StopStillShuttingDown = 2;
constexpr int StopSignalFailed = 3;

// Creates (or opens, when another server holds it) the named event and a private one, and starts a
// watcher thread that calls the callback once when the named event is signalled. False when an event
// cannot be made; true otherwise, also when the watcher already runs (the callback is then dropped).
bool watchStopEvent(std::function<void()> callback);

// Ends the watcher without calling its callback, joins it and releases both events.
void endStopEventWatch();

// The stop client: signals the named event and waits at most timeLimitMs until no server holds it.
int requestStopServer(int timeLimitMs);

const char *stopResultText(int result);

} // namespace Vymora
