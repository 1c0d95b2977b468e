#!/usr/bin/env bash
# Installs everything Vymora needs to build, run and test on Debian 12.
# Idempotent: when every package is already there it only checks and returns.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # the fuzz build: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-dev
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-declarative-dev qt6-svg-dev qt6-5compat-dev
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick qml6-module-qtquick-window
  qml6-module-qtquick-layouts qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-shapes qml6-module-qt5compat-graphicaleffects
  # "import QtQml" loads QtQml.Models with it
  qml6-module-qtqml-models
  # libraries the server links
  libusb-1.0-0-dev zlib1g-dev libjpeg62-turbo-dev libzstd-dev
  # the stand-in's machine file (header-only JSON)
  nlohmann-json3-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 python3-numpy python3-pil
  # the only fonts the tests draw with (tests/fonts/fonts.conf)
  fonts-dejavu-core fonts-dejavu-extra
  xvfb xauth iproute2 util-linux libjpeg-turbo-progs zstd gvncviewer tigervnc-viewer
  # the reference server the end-to-end benchmarks run beside ours
  tigervnc-standalone-server
  # the window tests: X tools, a notification area, and Mesa's software OpenGL
  x11-utils xdotool xclip trayer libgl1-mesa-dri
)

# One query for all packages: the check must stay quick when everything is installed.
declare -A installed=()
while read -r name; do
  installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
         awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }')
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: run as root to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
source "$(dirname "${BASH_SOURCE[0]}")/apt.sh"
apt_update
apt_install "${missing[@]}"
