#!/usr/bin/env bash
# Coverage-guided fuzzing of the parsers of outside input, with clang and
# libFuzzer, in its own build directory (build-fuzz/, or $FUZZ_BUILD_DIR).
#
#   scripts/fuzz.sh --list            the target names, one per line
#   scripts/fuzz.sh TARGET SECONDS    runs one target from its corpus
#   scripts/fuzz.sh all SECONDS       runs every target in turn, SECONDS each
#
# Installs clang and libFuzzer when missing and builds what is missing. A
# target NAME is the file NAME_fuzz.cpp beside the code it fuzzes; its inputs
# lie beside it in fuzz/NAME/seeds (the seed corpus) and fuzz/NAME/regressions
# (findings kept after their fix, replayed by the ordinary tests). What the
# fuzzer learns goes to build-fuzz/corpus/NAME, never into the tree. Exits
# non-zero on a finding and names the file that holds the crashing input.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}

# The target sources, "NAME DIR" per line.
targets() {
  find . -path './build*' -prune -o -path './.git' -prune -o -name '*_fuzz.cpp' -print | sort |
    while read -r src; do
      local name
      name=$(basename "$src" _fuzz.cpp)
      echo "$name $(dirname "${src#./}")"
    done
}

usage() {
  echo "usage: scripts/fuzz.sh --list | TARGET SECONDS | all SECONDS" >&2
  exit 2
}

install_missing() {
  scripts/install-deps.sh >&2
  local missing=()
  for p in clang libfuzzer-14-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >&2
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

build() {
  if [ ! -f "$build_dir/build.ninja" ]; then
    CC=clang-14 CXX=clang++-14 cmake -G Ninja -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQIRO_FUZZ=ON -DQIRO_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target "$@"
}

# Runs one target; returns non-zero on a finding.
run_one() {
  local name=$1 dir=$2 seconds=$3
  local inputs="$dir/fuzz/$name"
  local work="$build_dir/corpus/$name" findings="$build_dir/findings/$name"
  local log="$build_dir/logs/$name.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  local corpora=("$work")
  for d in "$inputs/seeds" "$inputs/regressions"; do
    [ -d "$d" ] && corpora+=("$d")
  done
  local stamp scratch
  stamp=$(mktemp)
  scratch=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo /tmp )/qiro-fuzz-run-XXXXXX")
  echo "== fuzzing $name for ${seconds}s (log: $log)"
  local rc=0
  QIRO_FUZZ_TMP=$scratch ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    "$build_dir/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$findings/" "${corpora[@]}" >"$log" 2>&1 || rc=$?
  local runs speed cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  echo "$name: ${runs:-?} executions, ${speed:-?} exec/s, cov ${cov:-?} edges"
  # libFuzzer names its findings crash-, leak-, timeout- and oom-; a
  # slow-unit- file only notes the slowest input so far.
  local found slow
  found=$(find "$findings" -type f -newer "$stamp" ! -name 'slow-unit-*' | sort)
  slow=$(find "$findings" -type f -newer "$stamp" -name 'slow-unit-*' | sort | tail -1)
  rm -rf "$stamp" "$scratch"
  [ -z "$slow" ] || echo "$name: slowest input so far kept in $slow (not a finding)"
  if [ "$rc" -ne 0 ] || [ -n "$found" ]; then
    tail -n 60 "$log"
    echo "FINDING in $name (exit $rc); crashing input:"
    for f in $found; do echo "  $f"; done
    echo "after the fix, keep it: cp FILE $inputs/regressions/"
    return 1
  fi
}

[ $# -ge 1 ] || usage
if [ "$1" = "--list" ]; then
  targets | cut -d' ' -f1
  exit 0
fi
[ $# -eq 2 ] || usage
what=$1 seconds=$2
[[ "$seconds" =~ ^[0-9]+$ ]] || usage

declare -A dirs
while read -r name dir; do dirs[$name]=$dir; done < <(targets)
if [ "$what" = all ]; then
  chosen=$(targets | cut -d' ' -f1)
elif [ -n "${dirs[$what]:-}" ]; then
  chosen=$what
else
  echo "no fuzz target '$what'; scripts/fuzz.sh --list names them" >&2
  exit 2
fi

install_missing
build $(for n in $chosen; do echo "${n}_fuzz"; done)
failed=()
for name in $chosen; do
  run_one "$name" "${dirs[$name]}" "$seconds" || failed+=("$name")
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "findings in: ${failed[*]}"
  exit 1
fi
