#!/usr/bin/env bash
# Installs what is needed, builds everything (release, with the benchmarks) and runs every test
# under AddressSanitizer and UndefinedBehaviorSanitizer, then runs every fuzz program for 30 s.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
bash scripts/build.sh asan
(cd build/asan && ctest --output-on-failure --timeout 600 -j "$(nproc)")
bash scripts/fuzz.sh 30
