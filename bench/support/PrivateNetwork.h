#pragma once
// Benchmarks that run the whole server run it in a network namespace of their own, with nothing but
// its loopback: the server listens on every address and looks up the one it would advertise.

namespace Vymora {
namespace Bench {

// Re-runs the program under `unshare --net` with loopback up, once; returns only inside the private
// namespace, or false when it cannot be made.
bool enterPrivateNetwork(int argc, char **argv);

} // namespace Bench
} // namespace Vymora
