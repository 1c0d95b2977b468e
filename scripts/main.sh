#!/usr/bin/env bash
# Installs what is needed, builds, and runs the server on the test pattern in the standard dialect on
# port 5901: connect a VNC viewer to 127.0.0.1:5901; Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release VymoraServer
echo "VymoraServer on the test pattern: connect a VNC viewer to 127.0.0.1:5901 (Ctrl+C stops it)"
exec build/release/server/host/VymoraServer -T -p 5901
