#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test stage:
#   1. run: the README's run command as a newcomer meets it, before the tests' packages are installed:
#      `bash scripts/run.sh --version` in a fresh export of the tree must print the program's version,
#      and a second call must print nothing else;
#   2. install: the packages of the test stages (scripts/install-deps.sh test);
#   3. configure: every build kind configures from a fresh export (scripts/check-configure.sh);
#   4. bench: the benchmarks, built in the run command's Release folder on what it built already;
#   5. the whole tree with AddressSanitizer + UndefinedBehaviorSanitizer, all tests (ctest);
#   6. libFuzzer targets over the pure layers (clang), each for a bounded time, $BRV_JOBS at once;
#   7. the runtime, host and viewer tests under ThreadSanitizer;
#   8. the Windows backends' test executable (mingw-w64) under wine.
# Each stage prints its duration. BRV_JOBS overrides the build parallelism.
# Each stage's build folder is removed when the stage ends, so the disk holds one tree at a time;
# BRV_KEEP_BUILDS=1 keeps them for a look afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${BRV_JOBS:-$(nproc)}
total_start=$(date +%s)
failed=0

# Line tables only: sanitizer reports keep their file:line frames, and the trees stay a fraction
# of the size that full debug information gives them.
debug_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

echo "free disk: $(df -h --output=avail . | tail -n 1 | tr -d ' ')"

stage() {  # stage NAME BUILD_DIR COMMAND...   (BUILD_DIR "-" when the stage has none)
  local name=$1 dir=$2; shift 2
  local t0; t0=$(date +%s)
  echo "=== stage $name"
  if "$@"; then
    echo "=== stage $name: ok in $(( $(date +%s) - t0 ))s"
  else
    echo "=== stage $name: FAILED in $(( $(date +%s) - t0 ))s"
    failed=1
  fi
  if [ "$dir" != - ] && [ "${BRV_KEEP_BUILDS:-0}" != 1 ]; then rm -rf "$dir"; fi
}

# Stage functions run inside `if`, where `set -e` does not apply: every step says `|| return 1`.
newcomer=build/newcomer
newcomer_run() {
  rm -rf "$newcomer" && bash scripts/export-tree.sh "$newcomer" || return 1
  local version out t0
  version="Brivantale $(sed -n 's/^project(brivantale VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
  out=$(cd "$newcomer" && bash scripts/run.sh --version) || return 1
  if [ "$out" != "$version" ]; then echo "run.sh --version printed '$out', not '$version'"; return 1; fi
  t0=${EPOCHREALTIME//[.,]/}
  out=$(cd "$newcomer" && bash scripts/run.sh --version 2>"$root/$newcomer/second-call.err") || return 1
  echo "second call: $(( (${EPOCHREALTIME//[.,]/} - t0) / 1000 )) ms"
  if [ "$out" != "$version" ] || [ -s "$newcomer/second-call.err" ]; then
    echo "a second call with nothing changed printed more than the version:"; cat "$newcomer/second-call.err"
    return 1
  fi
}

# The benchmarks are built with optimisation, as they are measured, in the run command's folder: only
# their own code is compiled on top of what the run stage built.
bench_build() {
  [ -f "$newcomer/build/release/build.ninja" ] || { echo "no build of the run stage to build on"; return 1; }
  cmake -S "$newcomer" -B "$newcomer/build/release" -DBRV_BUILD_BENCH=ON >/dev/null || return 1
  cmake --build "$newcomer/build/release" -j "$jobs" || return 1
}

asan_tests() {
  cmake -S . -B build/asan -G Ninja "${debug_flags[@]}" \
    -DBRV_SANITIZE="address;undefined" -DBRV_BUILD_BENCH=OFF >/dev/null || return 1
  cmake --build build/asan -j "$jobs" || return 1
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 600 --no-tests=error || return 1
}

# One fuzzer on a copy of its seeds (libFuzzer adds what it finds to the corpus folder); its output
# goes to build/fuzz/NAME.log, its exit status to build/fuzz/NAME.rc.
fuzz_one() {
  local f=$1 work="build/fuzz/corpus-run/$1" rc=0
  rm -rf "$work" && mkdir -p "$work" || rc=1
  if [ $rc -eq 0 ] && [ -d "fuzz/corpus/$f" ]; then cp -r "fuzz/corpus/$f/." "$work/" || rc=1; fi
  if [ $rc -eq 0 ]; then
    "build/fuzz/fuzz/$f" -runs="${BRV_FUZZ_RUNS:-200000}" -max_total_time="${BRV_FUZZ_SECONDS:-30}" \
      -max_len=65536 -rss_limit_mb=2048 "$work" >"build/fuzz/$f.log" 2>&1 || rc=$?
  fi
  echo $rc >"build/fuzz/$f.rc"
}

fuzz_runs() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja "${debug_flags[@]}" \
    -DBRV_FUZZ=ON -DBRV_BUILD_TESTS=OFF -DBRV_BUILD_BENCH=OFF >/dev/null || return 1
  cmake --build build/fuzz -j "$jobs" --target fuzzers || return 1
  # Each fuzzer is one process on one core, up to its time limit: they run side by side, $jobs at once.
  local f failed_fuzzers=0
  local -a fuzzers=()
  mapfile -t fuzzers < <(grep -v '^$' build/fuzz/fuzzers.txt) || return 1
  for f in "${fuzzers[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    fuzz_one "$f" &
  done
  wait
  for f in "${fuzzers[@]}"; do
    echo "--- fuzz $f"
    if [ "$(cat "build/fuzz/$f.rc" 2>/dev/null)" = 0 ]; then
      tail -n 3 "build/fuzz/$f.log"
    else
      tail -n 30 "build/fuzz/$f.log"; failed_fuzzers=1
    fi
  done
  return $failed_fuzzers
}

tsan_tests() {
  cmake -S . -B build/tsan -G Ninja "${debug_flags[@]}" \
    -DBRV_SANITIZE=thread -DBRV_BUILD_BENCH=OFF >/dev/null || return 1
  local targets
  targets=$(ctest --test-dir build/tsan -N -L tsan | sed -n 's/^ *Test *#[0-9]*: //p')
  if [ -z "$targets" ]; then echo "no tsan tests"; return 0; fi
  # shellcheck disable=SC2086
  cmake --build build/tsan -j "$jobs" --target $targets || return 1
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build/tsan -L tsan -j "$jobs" --output-on-failure --timeout 600 || return 1
}

windows_tests() {
  if [ ! -f src/platform_win/CMakeLists.txt ] && [ ! -f tests/windows/build.sh ]; then
    echo "no windows backends yet"; return 0
  fi
  bash tests/windows/build.sh && bash tests/windows/run.sh
}

stage run - newcomer_run
stage install - bash scripts/install-deps.sh test
stage configure - bash scripts/check-configure.sh
stage bench "$newcomer" bench_build
stage asan build/asan asan_tests
stage fuzz build/fuzz fuzz_runs
stage tsan build/tsan tsan_tests
stage windows build/windows windows_tests

echo "=== total $(( $(date +%s) - total_start ))s"
exit $failed
