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
# The benchmarks, which no test runs, build beside the tests (below): the tests start without waiting
# for them, the last minutes of a cold build.
bash scripts/build.sh asan vymora_all_but_benchmarks

# The fuzz and aarch64 builds and the benchmarks need nothing of the native tests, which mostly wait on
# the programs they start: they build meanwhile, in the idle scheduling class (scripts/beside.py), so
# that they take only the processor time the tests leave and no test waits for a compiler. One compiler
# per core keeps the memory of both at once within a small machine's. Their keeper stops them, with all
# they started, when its input closes: when the tests have passed, or when this script ends in any other
# way.
later_log=build/later-builds.log
coproc BESIDE { exec env CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" python3 scripts/beside.py \
  bash -c 'bash scripts/fuzz.sh build && bash scripts/test-arm64.sh build && bash scripts/build.sh asan' \
  >"$later_log" 2>&1; }
beside=$BESIDE_PID
end_beside() {
  # When the keeper has ended before its input was closed, bash has closed that input and forgotten it.
  if [ -n "${BESIDE[1]:-}" ]; then exec {BESIDE[1]}>&-; fi
  wait "$beside"
}
trap 'end_beside || true' EXIT

(cd build/asan && ctest --output-on-failure --timeout 600 -j "$(nproc)")

# What the builds have not finished by now builds below at the normal priority, where ninja takes up
# where it stopped: an unprivileged process cannot leave the idle class, where other work on the machine
# could hold it back for good.
trap - EXIT
later_status=0
end_beside || later_status=$?
echo "test: the builds beside the tests ($later_log):"
cat "$later_log"
if [ "$later_status" -ne 0 ]; then
  echo "test: the fuzz, aarch64 or benchmark build beside the tests failed or was ended (above)" >&2
  exit "$later_status"
fi
bash scripts/build.sh asan
bash scripts/fuzz.sh 30
bash scripts/test-arm64.sh
