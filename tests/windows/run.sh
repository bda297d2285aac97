#!/usr/bin/env bash
# Runs the Windows backends' test executable under wine on a private Xvfb display, with a throw-away
# wine prefix. Arguments are passed to the executable (a case-name filter).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=${BRV_WIN_BUILD_DIR:-$root/build/windows}/win_backends_test.exe
[ -f "$exe" ] || { echo "run.sh: $exe missing; run tests/windows/build.sh first" >&2; exit 1; }
wine_bin=$(command -v wine64 || command -v wine || true)
[ -n "$wine_bin" ] || { echo "run.sh: wine not found (scripts/install-deps.sh test installs it)" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "${WINEPREFIX:-}" ] && command -v wineserver >/dev/null; then wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the pipe.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=$(timeout 20 head -n 1 "$work/displayfd" || true)
[ -n "$display" ] || { echo "run.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

export DISPLAY=":$display"
export WINEPREFIX="$work/prefix"
# wineserver makes its socket folder under TMPDIR: inside the work folder it goes with it.
export TMPDIR="$work"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
timeout 300 "$wine_bin" wineboot -i >"$work/wineboot.log" 2>&1 || { echo "run.sh: wineboot failed" >&2; tail -n 20 "$work/wineboot.log" >&2; exit 1; }
timeout 300 wineserver -w || true

status=0
timeout 300 "$wine_bin" "$exe" "$@" || status=$?
echo "win_backends_test exit status $status"
exit "$status"
