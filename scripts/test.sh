#!/usr/bin/env bash
# Installs what is needed, builds everything (release, with the benchmarks) and runs every test
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
bash scripts/build.sh asan
cd build/asan
# GoogleTest's discovery keeps only the first entry of a test's ENVIRONMENT list, so the sanitizer and
# Qt settings every test needs come from the environment ctest runs in.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure --timeout 600 -j "$(nproc)"
