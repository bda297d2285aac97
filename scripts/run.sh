#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given arguments
# (no arguments: the desktop window). Build output goes to standard error, so the program's own
# standard output stays clean for scripts. The build runs in the checkout; the program runs in the
# caller's folder, so relative paths given to it (`ai shot s.png`) mean what the caller means.
set -euo pipefail
checkout="$(cd "$(dirname "$0")/.." && pwd)"
(
  cd "$checkout"
  bash scripts/install-deps.sh >&2
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRV_BUILD_TESTS=OFF -DBRV_BUILD_BENCH=OFF >&2
  cmake --build build/release -j "$(nproc)" >&2
)
exec "$checkout"/build/release/src/main/brivantale "$@"
