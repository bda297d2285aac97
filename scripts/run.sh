#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given arguments
# (no arguments: the desktop window). Build output goes to standard error, so the program's own
# standard output stays clean for scripts. The build runs in the checkout; the program runs in the
# caller's folder, so relative paths given to it (`ai shot s.png`) mean what the caller means.
# A call with nothing missing and nothing changed starts the program at once and prints nothing of
# the build: one package query, no configure while build/release is configured with these options
# (a changed CMake list makes the build re-run cmake by itself), and ninja's no-op.
set -euo pipefail
checkout="$(cd "$(dirname "$0")/.." && pwd)"

# Whether build/release is configured with the -D options among the arguments, as its cache records them.
configured() {
  [ -f build/release/build.ninja ] && [ -f build/release/CMakeCache.txt ] || return 1
  local a key
  for a in "$@"; do
    [[ $a == -D* ]] || continue
    key=${a#-D}; key=${key%%=*}
    grep -q -x -E "$key:[A-Z]+=${a#*=}" build/release/CMakeCache.txt || return 1
  done
}

(
  cd "$checkout"
  bash scripts/install-deps.sh run >&2
  configure=(cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRV_BUILD_TESTS=OFF -DBRV_BUILD_BENCH=OFF
  )
  configured "${configure[@]}" || "${configure[@]}" >&2
  # With nothing to do, ninja re-checks the globbed folders and says so: those two lines are dropped
  # and such a call prints nothing; a build's progress and errors pass through as they come.
  cmake --build build/release -j "$(nproc)" | sed -u -e '/^\[[0-9]*\/[0-9]*\] Re-checking globbed directories\.\.\.$/d' \
    -e '/^ninja: no work to do\.$/d' >&2
)
exec "$checkout"/build/release/src/main/brivantale "$@"
