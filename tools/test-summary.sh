#!/usr/bin/env bash
# One block that says what `make test` ran and what it did not, read from
# the logs its steps keep:
#
#   test-summary.sh [LOGDIR]     (default build/test-logs)
#
# native.log, asan.log, wine-x64.log, wine-x86.log, package-x64.log and
# package-x86.log are ctest's output, fuzz.log run-fuzz.sh's and
# package-build.log build-package.sh's. A step without its log was not
# reached. Skipped tests (exit code 77: the machine cannot run them) are
# counted apart from passed ones, with the reason. The last line is
# "total: N passed, N failed, N skipped" over every ctest test. Exit code 1
# when a test failed or a step was not reached.
set -u

case ${1:-} in
  --help | -h)
    sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
esac
logs=${1:-build/test-logs}
root=$(cd "$(dirname "$0")/.." && pwd)
no32=$("$root/tools/can-run-32bit.sh") && no32=""

total_pass=0 total_fail=0 total_skip=0 incomplete=0

# ctest_counts LOG: "PASSED FAILED SKIPPED" from ctest's result lines.
ctest_counts() {
  awk '/Test +#[0-9]+: / {
         if ($0 ~ /\*\*\*Skipped/ || $0 ~ /Not Run \(Disabled\)/) s++
         else if ($0 ~ / Passed +[0-9.]+ sec/) p++
         else f++
       }
       END { printf "%d %d %d\n", p, f, s }' "$1"
}

# suite TITLE LOG [WHY]: one line for a ctest step; WHY explains skips.
suite() {
  local title=$1 log=$2 why=${3:-} p f s line
  if [ ! -f "$log" ]; then
    printf '%-14s not reached\n' "$title:"
    incomplete=1
    return
  fi
  read -r p f s < <(ctest_counts "$log")
  total_pass=$((total_pass + p)) total_fail=$((total_fail + f)) total_skip=$((total_skip + s))
  line="$p passed, $f failed"
  if [ "$s" -gt 0 ]; then
    line="$line, $s not run${why:+: $why}"
  fi
  printf '%-14s %s\n' "$title:" "$line"
}

echo "==== make test: what ran"
suite "native" "$logs/native.log"
suite "sanitizers" "$logs/asan.log"
if [ -f "$logs/fuzz.log" ]; then
  targets=$(grep -cE '^fuzz_[a-z_0-9]+ +[0-9]+ runs in ' "$logs/fuzz.log")
  if grep -q ': FINDING' "$logs/fuzz.log"; then
    printf '%-14s %s\n' "fuzzing:" "a FINDING after $targets targets (see above)"
    total_fail=$((total_fail + 1))
  else
    printf '%-14s %s\n' "fuzzing:" "$targets targets, no finding"
  fi
else
  printf '%-14s not reached\n' "fuzzing:"
  incomplete=1
fi
suite "Wine x64" "$logs/wine-x64.log"
suite "Wine x86" "$logs/wine-x86.log" "$no32"
suite "packages x64" "$logs/package-x64.log"
if [ -f "$logs/package-x64.log" ]; then
  # The package test's own closing line and its word on the 32-bit half.
  checks=$(grep -oE '[0-9]+ passed, [0-9]+ failed$' "$logs/package-x64.log" | tail -n 1)
  if grep -q 'package-test: 32-bit half not run' "$logs/package-x64.log"; then
    printf '%-14s %s\n' "" "x64 package on 64-bit Windows: 64-bit half ${checks:-without a result}; 32-bit half not run${no32:+: $no32}"
  else
    printf '%-14s %s\n' "" "x64 package on 64-bit Windows, both halves: ${checks:-without a result}"
  fi
fi
suite "packages x86" "$logs/package-x86.log" "$no32"
if [ -f "$logs/package-build.log" ]; then
  tables=$(grep -oE 'check-msi: QLBalance-[^:]*-(x64|x86)\.msi: [0-9]+ components checked' \
    "$logs/package-build.log" | sed 's/^check-msi: //' | paste -sd ';' | sed 's/;/; /g')
  printf '%-14s %s\n' "" "package tables checked: ${tables:-none}"
fi
echo "total: $total_pass passed, $total_fail failed, $total_skip skipped"
[ "$total_fail" -eq 0 ] && [ "$incomplete" -eq 0 ]
