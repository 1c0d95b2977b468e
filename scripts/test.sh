#!/usr/bin/env bash
# Installs what is needed, builds everything (the benchmarks too) under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test there, then runs every fuzz program for 30 s. The tests
# run the sanitizer build's programs only: a second, release build would prove nothing they use.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh asan
# GoogleTest's discovery keeps only the first entry of a test's ENVIRONMENT list, so the sanitizer and
# Qt settings every test needs come from the environment ctest runs in.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
(cd build/asan && ctest --output-on-failure --timeout 600 -j "$(nproc)")
bash scripts/fuzz.sh 30
