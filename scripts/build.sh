#!/usr/bin/env bash
# build.sh release|asan|fuzz|scalar [targets...]: configures and builds into build/<kind>. scalar builds
# the pixel kernels from their scalar loops only, as for a processor without a vector branch.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}; shift || true
# The sanitizer builds keep line tables only: their reports name every frame's file and line, and they
# build a third faster than with the variables' descriptions too.
lines_only=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    flags=(-DCMAKE_BUILD_TYPE=Debug -DVYMORA_SANITIZE=ON -DCMAKE_CXX_FLAGS=-O1 "${lines_only[@]}") ;;
  fuzz)    flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVYMORA_FUZZ=ON
                 -DVYMORA_TESTS=OFF -DVYMORA_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1 "${lines_only[@]}") ;;
  scalar)  flags=(-DCMAKE_BUILD_TYPE=Release -DVYMORA_SCALAR_KERNELS=ON -DVYMORA_BENCH=OFF) ;;
  *) echo "usage: build.sh release|asan|fuzz|scalar [targets...]" >&2; exit 2 ;;
esac
if [ ! -f "build/$kind/build.ninja" ]; then
  cmake -S . -B "build/$kind" -G Ninja "${flags[@]}" >/dev/null
fi
if [ $# -gt 0 ]; then
  cmake --build "build/$kind" --target "$@"
else
  cmake --build "build/$kind"
fi
