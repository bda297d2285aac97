#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given arguments
# (no arguments: the desktop window).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRV_BUILD_TESTS=OFF -DBRV_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
if [ -x build/release/src/main/brivantale ]; then
  exec build/release/src/main/brivantale "$@"
fi
echo "built; the brivantale executable is not part of this build yet" >&2
