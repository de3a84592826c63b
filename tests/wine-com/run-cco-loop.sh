#!/usr/bin/env bash
# Runs the point-of-sale session on the standard control object (the test
# wine_com_cco of a Windows build tree, exactly as ctest runs it) again and
# again, each run with its own time limit, and reports every run's time and
# the slowest.
#
#   run-cco-loop.sh --build DIR [--runs N] [--bound S] [--logs DIR] [--test NAME]
#
# N defaults to 30, S (seconds one run may take, Wine's start and the setup
# included) to 120. A run that fails or outlasts its bound is ended, and its
# output and the harness's work directory are kept in the logs directory
# (default DIR/wine-loop); the figures go to summary.txt there. Exit code 0
# when every run passed within its bound.
set -u

usage() { sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; }

build="" runs=30 bound=120 logs="" test=wine_com_cco
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --bound) bound=$2; shift 2 ;;
    --logs) logs=$2; shift 2 ;;
    --test) test=$2; shift 2 ;;
    --help|-h) usage; exit 0 ;;
    *) echo "run-cco-loop: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
[ -n "$build" ] || { usage >&2; exit 2; }
build=$(cd "$build" && pwd) || exit 2
logs=${logs:-$build/wine-loop}
rm -rf "$logs"
mkdir -p "$logs"

# The test's command line, environment and directory as ctest has them.
spec=$logs/test.sh
ctest --test-dir "$build" -R "^${test}\$" --show-only=json-v1 |
  /usr/bin/python3 -c '
import json, shlex, sys
tests = json.load(sys.stdin)["tests"]
if len(tests) != 1:
    sys.exit("no single test named " + sys.argv[1])
t = tests[0]
props = {p["name"]: p["value"] for p in t.get("properties", [])}
for v in props.get("ENVIRONMENT", []):
    print("export " + shlex.quote(v))
print("cd " + shlex.quote(props.get("WORKING_DIRECTORY", ".")))
print("exec " + " ".join(shlex.quote(a) for a in t["command"]))
' "$test" >"$spec" || { echo "run-cco-loop: $test is not a test of $build"; exit 2; }

summary=$logs/summary.txt
: >"$summary"
failed=0 slowest=0 slowest_run=0 total=0
for i in $(seq 1 "$runs"); do
  log=$logs/run-$i.log
  t0=$(date +%s%N)
  # timeout ends the run's whole process group; the next run's harness ends
  # a Wine server it left behind.
  timeout -k 10 "$bound" bash "$spec" >"$log" 2>&1
  rc=$?
  if [ "$rc" -eq 77 ]; then
    # The runner could not run this width here, and said why.
    grep -m1 'not run:' "$log"
    echo "run-cco-loop: $test not run"
    exit 77
  fi
  ms=$(( ($(date +%s%N) - t0) / 1000000 ))
  total=$((total + ms))
  # The program's own closing line: "N passed, M failed".
  checks=$(grep -E ' passed, [0-9]+ failed$' "$log" | tail -n 1)
  if [ "$rc" -eq 0 ]; then
    verdict="passed (${checks:-no summary})"
    rm -f "$log"
  else
    failed=$((failed + 1))
    if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then verdict="over its bound of $bound s"; else verdict="failed ($rc)"; fi
    # The harness keeps Wine's and the simulator's output there until its next run.
    [ ! -d "$build/wine-test-work" ] || cp -r "$build/wine-test-work" "$logs/run-$i-work"
  fi
  if [ "$ms" -gt "$slowest" ]; then slowest=$ms slowest_run=$i; fi
  line=$(printf 'run %2d: %6d ms %s' "$i" "$ms" "$verdict")
  echo "$line" | tee -a "$summary"
done
{
  echo "$runs runs of $test, bound $bound s: $((runs - failed)) passed, $failed failed;" \
    "slowest run $slowest_run at $slowest ms, mean $((total / runs)) ms"
} | tee -a "$summary"
[ "$failed" -eq 0 ]
