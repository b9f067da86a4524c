#!/usr/bin/env bash
# Mutation campaign: do the tests notice a planted fault?
#   scripts/mutate.sh [AREA...]     every area of tests/mutants/ when none is named
#   scripts/mutate.sh --list        the areas and their mutant counts
#   scripts/mutate.sh --check [AREA...]  only checks that every mutant applies (no build)
#   scripts/mutate.sh --restore     put back a file that an interrupted run left mutated
# Each mutant replaces one line of one source file. The script builds the
# area's test programs into build-mutate/ (ASan and UBSan, as the host test run
# of CI has them, through ccache), checks that the area's tests pass unmutated,
# then for each mutant: writes the mutated line, rebuilds the area's targets,
# runs the area's tests (each within its timeout, 300 s as registered: a mutant
# that hangs is killed by the timeout; the first failure stops the run), restores the file and prints
# one row. A mutant whose original line is not found exactly once "does not
# apply": the list is stale. The file is restored on every exit, also on
# Ctrl-C; a run refuses to start while a mutant from an earlier run is in place.
#
# Area files (tests/mutants/AREA.txt): a head of
#   targets: CMAKE TARGETS TO REBUILD
#   tests: CTEST -R REGEX
# then one block per mutant, blocks separated by blank lines:
#   mutant: NAME
#   file: PATH FROM THE TOP OF THE TREE
#   from: THE LINE AS IT STANDS (compared without its leading and trailing blanks)
#   to: THE LINE AS MUTATED (written with the original line's indentation)
#   breaks: THE BEHAVIOUR IT BREAKS
#   equivalent: WHY NO TEST CAN SEE IT (optional: a survivor is then reported
#               as equivalent and left out of the ratio)
# Environment: BUILD_DIR (build-mutate), JOBS, MUTANTS (a regular expression:
# only the mutants whose names match it), MUTANT_TIMEOUT (seconds, for a test
# registered without a timeout of its own: 120).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
list_dir=tests/mutants
build_dir=${BUILD_DIR:-build-mutate}
jobs=${JOBS:-$(nproc)}
per_test_timeout=${MUTANT_TIMEOUT:-120}
marker=$top/.mutant-in-place          # "PATH<TAB>BACKUP" while a mutant is applied
backup_dir=$top/$build_dir/mutate-backup
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}

restore() {
  [ -f "$marker" ] || return 0
  local path backup
  IFS=$'\t' read -r path backup < "$marker"
  # A plain copy gives the file a new time, so the next build recompiles it
  # (the unmutated object comes back from ccache).
  cp "$backup" "$top/$path"
  rm -f "$marker"
}

case "${1:-}" in
  --restore)
    if [ -f "$marker" ]; then restore; echo "restored"; else echo "no mutant in place"; fi
    exit 0 ;;
  --list)
    for f in "$list_dir"/*.txt; do
      printf '%-12s %3d mutants\n' "$(basename "$f" .txt)" "$(grep -c '^mutant:' "$f")"
    done
    exit 0 ;;
  -h|--help) sed -n '2,27p' "$0"; exit 0 ;;
  --check) check_only=1; shift ;;
esac

# One line per mutant of an area file: NAME, FILE, FROM, TO, BREAKS, EQUIVALENT
# joined by the unit separator.
mutant_blocks() {
  awk -v RS= -v FS='\n' '
    /(^|\n)mutant:/ {
      n = ""; f = ""; a = ""; b = ""; w = ""; e = ""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^mutant: /) n = substr($i, 9)
        else if ($i ~ /^file: /) f = substr($i, 7)
        else if ($i ~ /^from: /) a = substr($i, 7)
        else if ($i ~ /^to: /) b = substr($i, 5)
        else if ($i ~ /^breaks: /) w = substr($i, 9)
        else if ($i ~ /^equivalent: /) e = substr($i, 13)
      }
      printf "%s\037%s\037%s\037%s\037%s\037%s\n", n, f, a, b, w, e
    }' "$1"
}

if [ -f "$marker" ]; then
  echo "a mutant from an earlier run is still in place ($(cut -f1 "$marker"));" \
       "run $0 --restore first" >&2
  exit 3
fi

areas=("$@")
if [ ${#areas[@]} -eq 0 ]; then
  for f in "$list_dir"/*.txt; do areas+=("$(basename "$f" .txt)"); done
fi
for a in "${areas[@]}"; do
  [ -f "$list_dir/$a.txt" ] || { echo "no such area: $a (see $0 --list)" >&2; exit 2; }
done

if [ -n "${check_only:-}" ]; then
  bad=0
  for area in "${areas[@]}"; do
    while IFS=$'\037' read -r name path from _; do
      n=$(python3 -c 'import sys; t=sys.argv[2].strip(); print(sum(1 for l in open(sys.argv[1], encoding="utf-8") if l.strip() == t))' "$path" "$from" 2>/dev/null || echo missing)
      if [ "$n" != 1 ]; then echo "$area $name: $path has the line $n times"; bad=1; fi
    done < <(mutant_blocks "$list_dir/$area.txt")
  done
  [ "$bad" = 0 ] && echo "every mutant applies"
  exit "$bad"
fi

trap 'restore' EXIT
trap 'restore; exit 130' INT
trap 'restore; exit 143' TERM

export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
cmake -G Ninja -S . -B "$build_dir" -DQIRO_SANITIZE=ON >/dev/null
mkdir -p "$backup_dir"

# Prints the value of KEY in the head of an area file.
head_value() { sed -n "s/^$2: *//p" "$1" | head -n 1; }

# Applies one mutant: prints "applied", "absent" or "ambiguous".
apply_mutant() {
  python3 - "$@" <<'PY'
import sys
path, old, new = sys.argv[1], sys.argv[2].strip(), sys.argv[3].strip()
with open(path, encoding="utf-8", newline="") as f:
    lines = f.read().split("\n")
hits = [i for i, l in enumerate(lines) if l.strip() == old]
if len(hits) != 1:
    print("absent" if not hits else "ambiguous")
    sys.exit(0)
i = hits[0]
indent = lines[i][:len(lines[i]) - len(lines[i].lstrip())]
lines[i] = indent + new
with open(path, "w", encoding="utf-8", newline="") as f:
    f.write("\n".join(lines))
print("applied")
PY
}

# Runs the area's tests; prints the first failing test (with how it failed) or nothing.
first_failure() {
  local log=$1; shift
  ctest --test-dir "$build_dir" -R "$1" --timeout "$per_test_timeout" --stop-on-failure \
        -j "$jobs" > "$log" 2>&1 || true
  grep -E 'Test +#[0-9]+: ' "$log" | grep -E '\*\*\*|Not Run' | head -n 1 |
    sed -E 's/.*Test +#[0-9]+: ([^ ]+) .*(\*\*\*|Not Run)(.*)$/\1 (\2\3)/; s/\(\*\*\*/(/' | tr -s ' ' || true
}

rows=()
killed=0 survived=0 equivalents=0 stale=0 unbuilt=0
start_all=$(date +%s)
for area in "${areas[@]}"; do
  file=$list_dir/$area.txt
  targets=$(head_value "$file" targets)
  tests=$(head_value "$file" tests)
  start_area=$(date +%s)
  echo "== $area: building $targets"
  # shellcheck disable=SC2086
  cmake --build "$build_dir" -j "$jobs" --target $targets > "$build_dir/mutate-build.log" 2>&1 ||
    { cat "$build_dir/mutate-build.log" >&2; echo "$area: the unmutated tree does not build" >&2; exit 1; }
  failure=$(first_failure "$build_dir/mutate-baseline.log" "$tests")
  if grep -q 'No tests were found' "$build_dir/mutate-baseline.log"; then
    echo "$area: no test matches '$tests'" >&2; exit 1
  fi
  if [ -n "$failure" ]; then
    echo "$area: the unmutated tests fail ($failure); see $build_dir/mutate-baseline.log" >&2
    exit 1
  fi
  mapfile -t mutants < <(mutant_blocks "$file")
  for m in "${mutants[@]}"; do
    IFS=$'\037' read -r name path from to breaks equivalent <<< "$m"
    [[ "$name" =~ ${MUTANTS:-.} ]] || continue
    backup=$backup_dir/$(echo "$path" | tr / _)
    cp "$top/$path" "$backup"
    printf '%s\t%s\n' "$path" "$backup" > "$marker"
    result=$(apply_mutant "$top/$path" "$from" "$to")
    if [ "$result" != applied ]; then
      restore
      verdict="DOES NOT APPLY (line $result in $path)"; stale=$((stale + 1))
    else
      # shellcheck disable=SC2086
      if ! cmake --build "$build_dir" -j "$jobs" --target $targets > "$build_dir/mutate-build.log" 2>&1; then
        verdict="DOES NOT BUILD"; unbuilt=$((unbuilt + 1))
      else
        failure=$(first_failure "$build_dir/mutate-$name.log" "$tests")
        if [ -n "$failure" ]; then
          verdict="killed by $failure"; killed=$((killed + 1))
        elif [ -n "$equivalent" ]; then
          verdict="EQUIVALENT ($equivalent)"; equivalents=$((equivalents + 1))
        else
          verdict="SURVIVED ($breaks)"; survived=$((survived + 1))
        fi
      fi
      restore
    fi
    rows+=("$(printf '%-28s %-10s %s' "$name" "$area" "$verdict")")
    echo "${rows[-1]}"
  done
  echo "== $area: $(( $(date +%s) - start_area )) s"
done
total=$((killed + survived))
echo
printf '%-28s %-10s %s\n' mutant area verdict
printf '%s\n' "${rows[@]}"
echo
echo "killed $killed of $total ($(( total ? 100 * killed / total : 0 ))%), survived $survived," \
     "equivalent $equivalents, does not apply $stale, does not build $unbuilt; $(( $(date +%s) - start_all )) s"
[ "$stale" -eq 0 ] && [ "$unbuilt" -eq 0 ] && [ "$survived" -eq 0 ]
