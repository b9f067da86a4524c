#!/usr/bin/env bash
# Coverage-guided fuzzing of the parsers of outside input, with clang and
# libFuzzer, in its own build directory (build-fuzz/, or $FUZZ_BUILD_DIR).
#
#   scripts/fuzz.sh --list            the target names, one per line
#   scripts/fuzz.sh TARGET SECONDS    runs one target from its corpus
#   scripts/fuzz.sh all SECONDS       runs every target, SECONDS each, FUZZ_JOBS (2)
#                                     at a time
#   FUZZ_RUNS=N scripts/fuzz.sh ...   also stops each target after N executions,
#                                     whichever comes first (a campaign's bound)
#   scripts/fuzz.sh coverage [TARGET...]
#                                     replays the kept inputs of every target (or
#                                     those named) under clang's source-based
#                                     coverage and prints lines and branches
#                                     covered per source directory
#
# Installs clang and libFuzzer when missing and builds what is missing. A
# target NAME is the file NAME_fuzz.cpp beside the code it fuzzes; its inputs
# lie beside it in fuzz/NAME/seeds (the seed corpus) and fuzz/NAME/regressions
# (findings kept after their fix, replayed by the ordinary tests), and
# fuzz/NAME/corpus when a campaign's minimized corpus was worth keeping. What
# the fuzzer learns goes to build-fuzz/corpus/NAME. Exits non-zero on a
# finding and names the file that holds the crashing input.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
coverage_dir=${FUZZ_COVERAGE_DIR:-build-fuzz-coverage}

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
  echo "usage: scripts/fuzz.sh --list | TARGET SECONDS | all SECONDS | coverage [TARGET...]" >&2
  exit 2
}

install_missing() {
  scripts/install-deps.sh >&2
  local missing=()
  for p in clang libfuzzer-14-dev llvm-14; do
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

# build DIR MODE TARGET...: MODE is QIRO_FUZZ or QIRO_FUZZ_COVERAGE.
build() {
  local dir=$1 mode=$2
  shift 2
  if [ ! -f "$dir/build.ninja" ]; then
    CC=clang-14 CXX=clang++-14 cmake -G Ninja -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -D"$mode"=ON -DQIRO_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target "$@"
}

# The input directories of a target that exist: what the fuzzer learnt in
# build-fuzz, the kept corpus, the seeds and the regressions.
corpora_of() {
  local name=$1 dir=$2 d
  for d in "$build_dir/corpus/$name" "$dir/fuzz/$name/corpus" "$dir/fuzz/$name/seeds" "$dir/fuzz/$name/regressions"; do
    [ -d "$d" ] && echo "$d"
  done
  return 0
}

# Replays the kept inputs of the chosen targets with coverage, merges the
# profiles and prints a summary per source directory (the fuzz targets and
# their support left out), and the lines each target covers alone.
coverage() {
  build "$coverage_dir" QIRO_FUZZ_COVERAGE $(for n in $chosen; do echo "${n}_fuzz"; done)
  local profiles="$coverage_dir/profiles"
  rm -rf "$profiles"
  mkdir -p "$profiles"
  local objects=() name
  for lib in "$coverage_dir"/lib/*.so; do [ -f "$lib" ] && objects+=(-object "$lib"); done
  for name in $chosen; do
    mapfile -t inputs < <(corpora_of "$name" "${dirs[$name]}")
    echo "== replaying $name: ${inputs[*]}"
    local sysroot
    sysroot=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo /tmp )/qiro-fuzz-cov-XXXXXX")
    QIRO_FUZZ_TMP=$sysroot LLVM_PROFILE_FILE="$profiles/$name-%p.profraw" \
      "$coverage_dir/fuzz/${name}_fuzz" "${inputs[@]}" >"$profiles/$name.log" 2>&1 ||
      echo "$name: the replay failed (see $profiles/$name.log)"
    rm -rf "$sysroot"
    llvm-profdata-14 merge -sparse "$profiles/$name"-*.profraw -o "$profiles/$name.profdata"
    objects+=(-object "$coverage_dir/fuzz/${name}_fuzz")
  done
  # Inline functions of shared headers differ from one program to the next:
  # llvm-profdata says so for each, and keeps the first.
  llvm-profdata-14 merge -sparse "$profiles"/*.profdata -o "$profiles/all.profdata" 2>&1 |
    grep -v 'functions have mismatched data' >&2 || true
  local ignore='(_fuzz\.cpp|/platform/fuzz/|^/usr/)'
  for name in $chosen; do
    llvm-cov-14 export -summary-only -ignore-filename-regex="$ignore" -instr-profile="$profiles/$name.profdata" \
      "${objects[@]}" >"$profiles/$name.json"
  done
  llvm-cov-14 export -summary-only -ignore-filename-regex="$ignore" -instr-profile="$profiles/all.profdata" \
    "${objects[@]}" >"$profiles/all.json"
  python3 - "$PWD" "$profiles" $chosen <<'PY'
import json, os, sys
root, profiles, names = sys.argv[1] + "/", sys.argv[2], sys.argv[3:]
def files(path):
    for data in json.load(open(path))["data"]:
        for f in data["files"]:
            name = os.path.normpath(f["filename"])
            if name.startswith(root):
                yield name[len(root):], f["summary"]
def pct(c, n):
    return f"{100.0 * c / n:5.1f}%" if n else "    -"
print("\nlines covered by each target alone (over every source it reaches):")
for name in names:
    c = n = 0
    for _, s in files(f"{profiles}/{name}.json"):
        if s["lines"]["covered"]:
            c += s["lines"]["covered"]; n += s["lines"]["count"]
    print(f"  {name:20} {c:6} lines")
dirs = {}
for name, s in files(f"{profiles}/all.json"):
    d = dirs.setdefault(os.path.dirname(name), [0, 0, 0, 0])
    d[0] += s["lines"]["covered"]; d[1] += s["lines"]["count"]
    d[2] += s["branches"]["covered"]; d[3] += s["branches"]["count"]
print(f"\n{'directory':40} {'lines':>17} {'branches':>17}")
total = [0, 0, 0, 0]
for d in sorted(dirs):
    v = dirs[d]
    if v[0] == 0:
        continue  # built into a target but never reached by any
    total = [a + b for a, b in zip(total, v)]
    print(f"{d:40} {v[0]:5}/{v[1]:5} {pct(v[0], v[1])} {v[2]:5}/{v[3]:5} {pct(v[2], v[3])}")
print(f"{'total (directories reached)':40} {total[0]:5}/{total[1]:5} {pct(total[0], total[1])} "
      f"{total[2]:5}/{total[3]:5} {pct(total[2], total[3])}")
PY
}

# Runs one target; returns non-zero on a finding.
run_one() {
  local name=$1 dir=$2 seconds=$3
  local inputs="$dir/fuzz/$name"
  local work="$build_dir/corpus/$name" findings="$build_dir/findings/$name"
  local log="$build_dir/logs/$name.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  local corpora
  mapfile -t corpora < <(corpora_of "$name" "$dir")
  local stamp scratch
  stamp=$(mktemp)
  scratch=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo /tmp )/qiro-fuzz-run-XXXXXX")
  echo "== fuzzing $name for ${seconds}s (log: $log)"
  local rc=0
  QIRO_FUZZ_TMP=$scratch ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    "$build_dir/fuzz/${name}_fuzz" -max_total_time="$seconds" -runs="${FUZZ_RUNS:--1}" -timeout=25 -rss_limit_mb=2560 \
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
declare -A dirs
while read -r name dir; do dirs[$name]=$dir; done < <(targets)
if [ "$1" = coverage ]; then
  shift
  chosen=${*:-$(targets | cut -d' ' -f1)}
  for name in $chosen; do
    [ -n "${dirs[$name]:-}" ] || { echo "no fuzz target '$name'" >&2; exit 2; }
  done
  install_missing
  coverage
  exit 0
fi
[ $# -eq 2 ] || usage
what=$1 seconds=$2
[[ "$seconds" =~ ^[0-9]+$ ]] || usage

if [ "$what" = all ]; then
  chosen=$(targets | cut -d' ' -f1)
elif [ -n "${dirs[$what]:-}" ]; then
  chosen=$what
else
  echo "no fuzz target '$what'; scripts/fuzz.sh --list names them" >&2
  exit 2
fi

install_missing
build "$build_dir" QIRO_FUZZ $(for n in $chosen; do echo "${n}_fuzz"; done)
# FUZZ_JOBS targets at a time (default 2, one per core of the CI machine);
# each one's report is printed whole when all are done.
jobs=${FUZZ_JOBS:-2}
reports=$(mktemp -d)
running=0
for name in $chosen; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  (run_one "$name" "${dirs[$name]}" "$seconds" >"$reports/$name" 2>&1 || touch "$reports/$name.failed") &
  running=$((running + 1))
done
wait
failed=()
for name in $chosen; do
  cat "$reports/$name"
  if [ -e "$reports/$name.failed" ]; then failed+=("$name"); fi
done
rm -rf "$reports"
if [ ${#failed[@]} -ne 0 ]; then
  echo "findings in: ${failed[*]}"
  exit 1
fi
