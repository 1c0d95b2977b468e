#!/usr/bin/env bash
# Installs what is needed, builds everything (the benchmarks too) under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test there, then runs every fuzz program for 30 s, then the
# unit tests cross-built for aarch64 under qemu-user (scripts/test-arm64.sh). The tests run the
# sanitizer build's programs only: a second, release build would prove nothing they use.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Installed before anything runs: the arm64 libraries come with the host's, which must not change
# under running tests.
bash scripts/test-arm64.sh install
bash scripts/build.sh asan

# The fuzz and aarch64 builds need nothing of the native tests, which mostly wait on the programs they
# start: they build meanwhile, in the idle scheduling class, so that they take only the processor time
# the tests leave and no test waits for a compiler. One compiler per core keeps the memory of both at
# once within a small machine's. They run in a session of their own, stopped as one: by this script
# when the tests end, or by the session's leader when this script is gone, however it ended.
later_log=build/later-builds.log
setsid setpriv --pdeathsig TERM chrt --idle 0 env CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" bash -c '
  trap "trap - TERM; kill -- -\$\$" TERM
  { bash scripts/fuzz.sh build && bash scripts/test-arm64.sh build; } &
  wait $!' >"$later_log" 2>&1 &
later=$!
stop_later() {
  kill -- "-$later" 2>/dev/null || true
  wait "$later" 2>/dev/null || true
  # ninja removes what its stopped compilers left half written: nothing builds here until it is gone.
  while pgrep -s "$later" >/dev/null; do sleep 0.2; done
}
trap stop_later EXIT

(cd build/asan && ctest --output-on-failure --timeout 600 -j "$(nproc)")

# What the builds have not finished by now builds below at the normal priority: an unprivileged
# process cannot leave the idle class, where other work on the machine could hold it back for good.
# ninja takes up where it stopped; a build that failed fails again there, and the run stops.
stop_later
trap - EXIT
echo "test: the builds beside the tests ($later_log):"
cat "$later_log"
bash scripts/fuzz.sh 30
bash scripts/test-arm64.sh
