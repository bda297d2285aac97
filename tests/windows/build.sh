#!/usr/bin/env bash
# Builds the Windows backends' test executable with mingw-w64 (posix threads, C++20, static runtime).
# The fmt and nlohmann-json headers of the host serve as header-only libraries.
# Output: build/windows/win_backends_test.exe (BRV_WIN_BUILD_DIR overrides the folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${BRV_WIN_BUILD_DIR:-$root/build/windows}
cxx=${BRV_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
command -v "$cxx" >/dev/null || { echo "build.sh: $cxx not found (scripts/install-deps.sh test installs it)" >&2; exit 1; }
mkdir -p "$out/include"
# fmt is header-only capable: the host's headers serve the cross build (FMT_HEADER_ONLY).
fmt_dir=${BRV_FMT_INCLUDE_DIR:-/usr/include/fmt}
[ -f "$fmt_dir/format.h" ] || { echo "build.sh: fmt headers not found in $fmt_dir" >&2; exit 1; }
ln -sfn "$fmt_dir" "$out/include/fmt"
# nlohmann-json is header-only too.
json_dir=${BRV_NLOHMANN_INCLUDE_DIR:-/usr/include/nlohmann}
[ -f "$json_dir/json.hpp" ] || { echo "build.sh: nlohmann-json headers not found in $json_dir" >&2; exit 1; }
ln -sfn "$json_dir" "$out/include/nlohmann"

sources=(
  # test runner and cases
  tests/windows/win_test_main.cpp
  tests/windows/desktop_test.cpp
  tests/windows/clipboard_test.cpp
  tests/windows/child_process_win_test.cpp
  tests/windows/mapping_test.cpp
  # Win32 backends
  src/a11y/win/child_process_win.cpp
  src/a11y/win/powershell_path.cpp
  src/capture/win/gdi_capture_facility.cpp
  src/input/win/send_input_facility.cpp
  src/input/win/send_input_mapping.cpp
  src/clipboard/win/win_clipboard.cpp
  # the portable code they sit under
  src/a11y/os_ui_tree_provider.cpp
  src/a11y/ui_node_sanitize.cpp
  src/a11y/win/uia_output.cpp
  src/a11y/win/uia_reader.cpp
  src/a11y/win/uia_script.cpp
  src/a11y/win/windows_command_line.cpp
  src/base/clock.cpp
  src/base/error.cpp
  src/base/text.cpp
  src/base/utf8.cpp
  src/protocol/records.cpp
  src/protocol/records_json.cpp
)
# The platform-neutral parts of capture, input and clipboard (their platform files live in x11/ and
# win/), and the JSON engine for the accessibility reader's output.
for f in "$root"/src/capture/*.cpp "$root"/src/input/*.cpp "$root"/src/clipboard/*.cpp "$root"/src/json/*.cpp; do
  case "$f" in *_test.cpp) ;; *) sources+=("${f#"$root"/}") ;; esac
done

objs=()
pids=()
for s in "${sources[@]}"; do
  o="$out/$(echo "${s%.cpp}" | tr '/' '_').o"
  objs+=("$o")
  "$cxx" -std=c++20 -O1 -g0 -Wall -Wextra -D_WIN32_WINNT=0x0A00 -DUNICODE -D_UNICODE -DFMT_HEADER_ONLY \
    -isystem "$out/include" -I"$root/src" -I"$root/tests/windows" -c "$root/$s" -o "$o" &
  pids+=($!)
  # at most three compilers at once
  if [ "${#pids[@]}" -ge "${BRV_JOBS:-3}" ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
for p in "${pids[@]}"; do wait "$p"; done

"$cxx" -o "$out/win_backends_test.exe" "${objs[@]}" -static -static-libgcc -static-libstdc++ \
  -lgdi32 -luser32 -lshcore -lshell32
echo "built $out/win_backends_test.exe"
