#!/usr/bin/env bash
# How a machine that cannot execute 32-bit programs is reported, on any
# machine (QL_NO_32BIT=1 forces that answer): the detection, the Wine
# runner, the package test and the wine32 loader end at once with the
# reason, and the summary of make test counts such tests as not run, never
# as passed. Prints "N passed, M failed".
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@" >"$work/check.out" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    sed 's/^/  /' "$work/check.out"
  fi
}
# ends_with CODE TEXT COMMAND...: exit code CODE and TEXT in the output.
ends_with() {
  local code=$1 text=$2 rc=0 out
  shift 2
  out=$("$@" 2>&1) || rc=$?
  [ "$rc" -eq "$code" ] || { echo "exit code $rc, not $code: $out"; return 1; }
  grep -qF -- "$text" <<<"$out" || { echo "no '$text' in: $out"; return 1; }
}
export QL_NO_32BIT=1
reason="QL_NO_32BIT=1 is set"

check "detection answers cannot, with the reason" \
  ends_with 1 "$reason" "$root/tools/can-run-32bit.sh"
# The answer without the switch is the machine's own; either way one line.
check "detection without the switch: one line, exit 0 or 1" bash -c '
  out=$(env -u QL_NO_32BIT "$1"); rc=$?
  [ "$rc" -le 1 ] && [ "$(wc -l <<<"$out")" -eq 1 ] && [ -n "$out" ]' _ "$root/tools/can-run-32bit.sh"
check "runner: a 32-bit program is not run (77), before any prefix or display" \
  ends_with 77 "run-wine-test: not run: $reason" \
  "$root/tests/wine/run-wine-test.sh" --prefix "$work/prefix" --sim-dir "$work" --width 32 -- x.exe
check "runner: nothing made for it" test ! -e "$work/prefix"
check "x86 package test not run (77)" \
  ends_with 77 "package-test: not run: the x86 package on 32-bit Windows: $reason" \
  "$root/tests/wine-package/package-test.sh" --arch x86 --build "$work" --version 1.6.0 \
  --prefix "$work/pkg" --cco-dir "$work"
check "the 32-bit loader refuses every step" \
  ends_with 126 "QL_NO_32BIT=1" "$root/tests/wine/bin/wine32" --version

# The summary, over the logs of a run on such a machine.
logs=$work/logs
mkdir -p "$logs"
result() {  # NAME STATUS: one ctest result line
  case $2 in
    Passed) printf '1/9 Test  #1: %s ....................   Passed    0.10 sec\n' "$1" ;;
    *) printf '1/9 Test  #1: %s ....................***%s    0.10 sec\n' "$1" "$2" ;;
  esac
}
{ result a Passed; result b Passed; } >"$logs/native.log"
result a Passed >"$logs/asan.log"
printf 'fuzz_reply                   1234 runs in 3s (411/s), corpus 20\n' >"$logs/fuzz.log"
{ result wine_platform Passed; result pe_tool Passed; } >"$logs/wine-x64.log"
{ result pe_tool Passed; result wine_platform Skipped; result admin_ui Skipped; } >"$logs/wine-x86.log"
{ echo "1: package-test: 32-bit half not run: $reason (the 32-bit client)"; echo "1: 70 passed, 0 failed"
  result wine_package_win64 Passed; } >"$logs/package-x64.log"
result wine_package_win32 Skipped >"$logs/package-x86.log"
echo "check-msi: QLBalance-1.6.0-x86.msi: 5 components checked" >"$logs/package-build.log"
check "summary: skipped x86 tests apart from passed ones, with the reason" \
  ends_with 0 "Wine x86:      1 passed, 0 failed, 2 not run: $reason" "$root/tools/test-summary.sh" "$logs"
check "summary: the x64 package's halves" \
  ends_with 0 "64-bit half 70 passed, 0 failed; 32-bit half not run: $reason" "$root/tools/test-summary.sh" "$logs"
check "summary: the x86 package not run" \
  ends_with 0 "packages x86:  0 passed, 0 failed, 1 not run: $reason" "$root/tools/test-summary.sh" "$logs"
check "summary: the tables checked" \
  ends_with 0 "QLBalance-1.6.0-x86.msi: 5 components checked" "$root/tools/test-summary.sh" "$logs"
check "summary: the closing line counts skips apart" \
  ends_with 0 "total: 7 passed, 0 failed, 3 skipped" "$root/tools/test-summary.sh" "$logs"
result admin_ui Failed >>"$logs/wine-x64.log"
check "summary: a failed test fails it" \
  ends_with 1 "total: 7 passed, 1 failed, 3 skipped" "$root/tools/test-summary.sh" "$logs"
rm "$logs/wine-x64.log" "$logs/package-x64.log"
check "summary: a step not reached fails it" \
  ends_with 1 "Wine x64:      not reached" "$root/tools/test-summary.sh" "$logs"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
