#!/usr/bin/env bash
# Builds the benchmarks, writes the desktop-like frames once, and runs every benchmark (or those named).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
frames=build/bench-frames
[ -f "$frames/frame059.ppm" ] || python3 ../shared/bench/make-desktop-frames.py "$frames" 60
export VY_BENCH_FRAMES=$PWD/$frames
for b in build/release/bench/*_bench; do
  [ $# -gt 0 ] && [[ ! " $* " == *" $(basename "$b") "* ]] && continue
  "$b"
done
