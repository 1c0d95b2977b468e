#!/usr/bin/env bash
# Builds the benchmarks, writes the desktop-like frames once, and runs every benchmark (or those named).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
frames=build/bench-frames
if [ ! -f "$frames/frame059.ppm" ]; then
  # shared/ lies beside the checkout (one level further up from a worktree under wt/).
  maker=../shared/bench/make-desktop-frames.py
  [ -f "$maker" ] || maker=../../shared/bench/make-desktop-frames.py
  /usr/bin/python3 "$maker" "$frames" 60
fi
export VY_BENCH_FRAMES=$PWD/$frames
for b in build/release/bench/*_bench; do
  [ $# -gt 0 ] && [[ ! " $* " == *" $(basename "$b") "* ]] && continue
  "$b"
done
