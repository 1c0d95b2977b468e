#!/usr/bin/env bash
# Installs what is needed, builds everything (the benchmarks too) under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test there, then runs every fuzz program for 30 s. The tests
# run the sanitizer build's programs only: a second, release build would prove nothing they use.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh asan
(cd build/asan && ctest --output-on-failure --timeout 600 -j "$(nproc)")
bash scripts/fuzz.sh 30
