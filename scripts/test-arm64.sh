#!/usr/bin/env bash
# test-arm64.sh [install|build]: cross-builds the unit tests for 64-bit ARM Linux (Release, at -O2 as
# the release build) and runs every one of them under qemu-user. Installs the cross compiler, qemu-user
# and Debian's arm64 libraries (multiarch) first. "install" stops after installing, "build" after
# building. The black-box tests stay with the native run: under emulation they would only be slow.
set -euo pipefail
cd "$(dirname "$0")/.."
step=${1:-all}
case "$step" in
  all|install|build) ;;
  *) echo "usage: test-arm64.sh [install|build]" >&2; exit 2 ;;
esac
bash scripts/setup.sh

host_packages=(g++-aarch64-linux-gnu qemu-user)
target_packages=(
  qt6-base-dev qt6-declarative-dev qt6-svg-dev zlib1g-dev libjpeg62-turbo-dev libzstd-dev libusb-1.0-0-dev
  libgtest-dev libgmock-dev
  # the QML modules the tray's unit tests load
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript qml6-module-qtquick qml6-module-qtquick-window
  qml6-module-qtquick-layouts qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-shapes qml6-module-qt5compat-graphicaleffects
)
packages=("${host_packages[@]}" "${target_packages[@]/%/:arm64}")

missing=()
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "test-arm64: run as root to install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  source scripts/apt.sh
  dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
  apt_update
  apt_install "${missing[@]}"
fi
[ "$step" != install ] || exit 0

build=build/arm64
# Configured every time (a second or so): a folder configured with other flags takes these.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DVYMORA_BENCH=OFF >/dev/null
# The programs only the black-box tests run are not built: the unit tests are what runs here.
cmake --build "$build" --target vymora_unit_tests
[ "$step" != build ] || exit 0

# Tests that need what qemu-user does not emulate see this and skip, saying why.
export VYMORA_EMULATED=qemu-user
cd "$build"
ctest --output-on-failure --timeout 600 -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" -E '^blackbox\.'
grep -ho "under $VYMORA_EMULATED: .*" Testing/Temporary/LastTest.log | sort | uniq -c || true
