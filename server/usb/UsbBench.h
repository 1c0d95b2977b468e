#pragma once
// The one-shot USB bench: brings up an accessory host of its own, waits for the tablet and for its
// app to say Hello, then measures Ping latency and bulk throughput over the cable and prints the
// results on standard output. It needs no server: it speaks just enough of the framing itself, and
// relies on the app answering every Ping with a Pong that carries the Ping's first 8 bytes, so that
// large Pings make the bulk load and their Pongs count it.

namespace Vymora {

// seconds of bulk load (at least 1), frames of frameKiB KiB (held to 4..4096). The exit code: 0 after
// a measurement, 1 when the host or the pipe does not come up, 2 when no client session does.
int usbBench(int seconds, int frameKiB);

} // namespace Vymora
