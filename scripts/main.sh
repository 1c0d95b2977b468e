#!/usr/bin/env bash
# Installs what is needed, builds, and runs the server on the test pattern.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release VymoraServer
echo "would run: build/release/server/host/VymoraServer -T (the server program is not built yet)"
