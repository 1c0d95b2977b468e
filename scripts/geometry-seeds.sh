#!/bin/bash
# Runs the seeded geometry sequences by hand against a build (release or asan, built beforehand), several
# servers side by side, and prints a table of the seeds run and failed per configuration:
#   bash scripts/geometry-seeds.sh release --seeds 200 --jobs 4
#   bash scripts/geometry-seeds.sh asan --config gdi,plain,standard,requested --seed 17
# Options after the build's name: --config (repeatable; default all 32), --seeds N and --first S, or
# --seed S (repeatable), --jobs J. Each failure prints its sequence and the command that replays it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
shift || true
build="$root/build/$kind"
[ -x "$build/server/host/VymoraServer" ] || { echo "no server in $build: bash scripts/build.sh $kind" >&2; exit 2; }
export VYMORA_SERVER="$build/server/host/VymoraServer" VYMORA_BUILD_DIR="$build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 QT_QPA_PLATFORM=offscreen
exec python3 "$root/tests/blackbox/geometry_seeds.py" "$@"
