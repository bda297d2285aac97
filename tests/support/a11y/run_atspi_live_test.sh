#!/bin/sh
# Runs the AT-SPI reader's live test: a private Xvfb display and session bus, a GTK window whose focused
# widget is a password entry, then the given test binary with the live cases selected.
# Usage: run_atspi_live_test.sh TEST_BINARY. Exits 77 (skipped) when Xvfb or GTK is missing.
set -u
test_binary=$1
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3) || exit 77
command -v Xvfb >/dev/null || exit 77
command -v dbus-run-session >/dev/null || exit 77

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/displayfd" >/dev/null 2>&1 &
xvfb_pid=$!
display=$(timeout 20 head -n 1 "$work/displayfd")
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }

DISPLAY=":$display" BRV_ATSPI_LIVE=1 timeout 120 dbus-run-session -- sh -c '
  "$1" "$2" >"$3/app.out" 2>"$3/app.err" &
  app=$!
  i=0
  while ! grep -q ready "$3/app.out" 2>/dev/null; do
    if ! kill -0 $app 2>/dev/null; then wait $app; exit $?; fi
    i=$((i + 1))
    if [ $i -gt 300 ]; then echo "the GTK window never took the focus" >&2; cat "$3/app.err" >&2; kill $app; exit 1; fi
    sleep 0.1
  done
  "$4" --gtest_filter="AtspiReaderLive.*"
  status=$?
  kill $app
  exit $status
' sh "$python" "$here/gtk_password_window.py" "$work" "$test_binary" 2>"$work/bus.err"
status=$?
[ $status -eq 0 ] || [ $status -eq 77 ] || cat "$work/bus.err" >&2
exit $status
