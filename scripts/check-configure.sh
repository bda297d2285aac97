#!/usr/bin/env bash
# Configures every build kind the project offers from a clean export of the tree, configure only:
# a CMake list that names a test, a test-only target or a test-only link outside the builds that
# define it fails here in seconds rather than at a user's first `bash scripts/run.sh`.
# The export (scripts/export-tree.sh) holds what a fresh clone would, with uncommitted changes, so a
# change is checked before it is committed. BRV_JOBS overrides how many kinds configure at once.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${BRV_JOBS:-$(nproc)}

# NAME|COMPILERS (CC:CXX, "-" for the default)|OPTIONS. The run command's kind is read from
# scripts/run.sh itself, below, so that this check cannot drift from what users run.
kinds=(
  "default|-|"
  "tests-only|-|-DBRV_BUILD_BENCH=OFF"
  "bench-only|-|-DCMAKE_BUILD_TYPE=Release -DBRV_BUILD_TESTS=OFF -DBRV_BUILD_BENCH=ON"
  "asan|-|-DBRV_SANITIZE=address;undefined -DBRV_BUILD_BENCH=ON"
  "tsan|-|-DBRV_SANITIZE=thread -DBRV_BUILD_BENCH=OFF"
  "fuzz|clang-14:clang++-14|-DBRV_FUZZ=ON -DBRV_BUILD_TESTS=OFF -DBRV_BUILD_BENCH=OFF"
)
run_line=$(grep -o 'cmake -S \. -B build/release[^>]*' scripts/run.sh | head -n 1)
if [ -z "$run_line" ]; then
  echo "check-configure: no line 'cmake -S . -B build/release ...' in scripts/run.sh" >&2
  exit 1
fi

tree=$(mktemp -d "${TMPDIR:-/tmp}/brv-configure.XXXXXX")
trap 'rm -rf "$tree"' EXIT
mkdir "$tree/logs"
bash scripts/export-tree.sh "$tree/src"

now_ms() { local t=${EPOCHREALTIME//[.,]/}; echo $((t / 1000)); }
# result NAME RC T0_MS: the kind's line of the summary
result() {
  local ms=$(( $(now_ms) - $3 ))
  printf '%s %s %d.%ds\n' "$1" "$([ "$2" -eq 0 ] && echo ok || echo FAILED)" $((ms / 1000)) $((ms % 1000 / 100)) \
    >"$tree/logs/$1.result"
}

configure_kind() {  # configure_kind NAME COMPILERS OPTIONS; the build folder is the export's build/NAME
  local name=$1 compilers=$2 options=$3 t0 rc=0
  t0=$(now_ms)
  local -a env_cmd=()
  if [ "$compilers" != - ]; then env_cmd=(env "CC=${compilers%%:*}" "CXX=${compilers#*:}"); fi
  # The options hold no spaces inside one option, so word splitting gives the arguments.
  # shellcheck disable=SC2086
  (cd "$tree/src" && "${env_cmd[@]}" cmake -S . -B "build/$name" -G Ninja $options) \
    >"$tree/logs/$name.log" 2>&1 || rc=$?
  result "$name" $rc "$t0"
}

run_kind_line() {  # the run command's configure line, verbatim from scripts/run.sh
  local t0 rc=0
  t0=$(now_ms)
  (cd "$tree/src" && bash -c "$run_line") >"$tree/logs/run.log" 2>&1 || rc=$?
  result run $rc "$t0"
}

names=(run)
run_kind_line &
for k in "${kinds[@]}"; do
  IFS='|' read -r name compilers options <<<"$k"
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  configure_kind "$name" "$compilers" "$options" &
done
wait

failed=0
for name in "${names[@]}"; do
  result=$(cat "$tree/logs/$name.result" 2>/dev/null || echo "$name FAILED (no result)")
  echo "configure $result"
  case "$result" in
    *" ok "*) ;;
    *) failed=1; grep -A 4 'CMake Error' "$tree/logs/$name.log" | head -n 40 || tail -n 20 "$tree/logs/$name.log" ;;
  esac
done
exit $failed
