#!/usr/bin/env bash
# Registers QLBalanceSvc.dll in a private Wine prefix and tests it through
# COM, all inside one virtual X display:
#
#   run-wine-com-test.sh --prefix DIR --sim-dir DIR --dll DLL --test EXE
#                        [--panel-test EXE] [--vbs FILE] [--overflow-dll DLL]
#                        [--second-half]
#
# 1. regsvr32 DLL; 2. EXE --phase registered, with the scale simulator on
# COM5 (EXE sends "sim> COMMAND" lines, the answers come back on its stdin);
# 3. cscript FILE (late binding from VBScript); 4. the panel test program;
# 5. regsvr32 /u DLL; 6. EXE --phase unregistered. Wine's own output is kept
# in a file and shown only on failure. Exit code 0 when every step passed,
# 77 when the simulator has not been built. --overflow-dll names a build of
# the server whose version cannot be an OPOS version (its creation fails).
set -u

usage() { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; }

prefix="" sim_dir="" dll="" test_exe="" panel_exe="" vbs="" overflow_dll="" second_half=""
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) prefix=$2; shift 2 ;;
    --sim-dir) sim_dir=$2; shift 2 ;;
    --dll) dll=$2; shift 2 ;;
    --test) test_exe=$2; shift 2 ;;
    --vbs) vbs=$2; shift 2 ;;
    --panel-test) panel_exe=$2; shift 2 ;;
    --overflow-dll) overflow_dll=$2; shift 2 ;;
    --second-half) second_half=--second-half; shift ;;
    --help|-h) usage; exit 0 ;;
    *) echo "run-wine-com-test: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
if [ -z "$prefix" ] || [ -z "$sim_dir" ] || [ -z "$dll" ] || [ -z "$test_exe" ]; then
  usage >&2
  exit 2
fi

sim=""
for name in qlscale-sim qlscalesim; do
  if [ -x "$sim_dir/$name" ]; then sim=$sim_dir/$name; break; fi
done
if [ -z "$sim" ]; then
  echo "run-wine-com-test: no simulator in '$sim_dir' (build the native preset first)"
  exit 77
fi

# The desktop process binds to the display of the first Wine process, so
# every step runs under the same display.
if [ -z "${QL_WINE_COM_UNDER_XVFB:-}" ]; then
  export QL_WINE_COM_UNDER_XVFB=1
  exec xvfb-run -a "$0" --prefix "$prefix" --sim-dir "$sim_dir" --dll "$dll" --test "$test_exe" \
    ${vbs:+--vbs "$vbs"} ${panel_exe:+--panel-test "$panel_exe"} \
    ${overflow_dll:+--overflow-dll "$overflow_dll"} $second_half
fi

mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
work=$(dirname "$prefix")/wine-com-work
rm -rf "$work"
mkdir -p "$work"
wine_log=$work/wine.log
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" QLBALANCE_NO_DIALOGS=1

sim_pid="" prog_pid=""
cleanup() {
  [ -n "$prog_pid" ] && kill "$prog_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  wineserver -k >>"$wine_log" 2>&1
  wineserver -w >>"$wine_log" 2>&1
}
trap cleanup EXIT

fail() {
  echo "run-wine-com-test: $*"
  for f in "$wine_log" "$work/sim.err"; do
    if [ -s "$f" ]; then echo "---- $(basename "$f")"; tail -n 40 "$f"; fi
  done
  exit 1
}

# A server of an earlier, interrupted run belongs to another display.
wineserver -k >>"$wine_log" 2>&1
wineserver -w >>"$wine_log" 2>&1
if [ ! -f "$prefix/.ql-prefix-ready" ]; then
  t0=$(date +%s)
  rm -rf "$prefix"
  wineboot -i >>"$wine_log" 2>&1 || fail "wineboot -i failed"
  touch "$prefix/.ql-prefix-ready"
  echo "run-wine-com-test: created Wine prefix $prefix in $(( $(date +%s) - t0 )) s"
else
  wineboot >>"$wine_log" 2>&1 || fail "wineboot failed"
fi

# Windows paths of the files under test.
dll_w=$(winepath -w "$dll" 2>>"$wine_log")
failures=0

# A leftover registration of an earlier run must not hide a failure.
wine regsvr32 /s /u "$dll_w" >>"$wine_log" 2>&1
wine regsvr32 /s "$dll_w" >>"$wine_log" 2>&1 || fail "regsvr32 failed"
echo "run-wine-com-test: regsvr32 registered $(basename "$dll")"

# The scale on COM5, its control lines through FIFOs.
link=$prefix/dosdevices/com5
rm -f "$link"
mkfifo "$work/sim.in" "$work/sim.out" "$work/prog.in" "$work/prog.out"
exec {sim_in}<>"$work/sim.in" {sim_out}<>"$work/sim.out"
"$sim" --link "$link" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
IFS= read -r -t 30 -u "$sim_out" line || fail "simulator did not start"
case $line in "ready "*) ;; *) fail "simulator said: $line" ;; esac

# Runs the test program with the relay; its summary line decides.
run_test() {
  exec {prog_in}<>"$work/prog.in" {prog_out}<>"$work/prog.out"
  wine "$test_exe" "$@" <"$work/prog.in" >"$work/prog.out" 2>>"$wine_log" &
  prog_pid=$!
  local summary="" answer
  while :; do
    if ! IFS= read -r -t 2 -u "$prog_out" line; then
      kill -0 "$prog_pid" 2>/dev/null || break
      continue
    fi
    line=${line%$'\r'}
    case $line in
      "sim> "*)
        printf '%s\n' "${line#sim> }" >&"$sim_in"
        IFS= read -r -t 10 -u "$sim_out" answer || answer="error simulator did not answer"
        printf '%s\n' "$answer" >&"$prog_in"
        ;;
      *)
        printf '%s\n' "$line"
        case $line in *" passed, "*" failed") summary=$line; break ;; esac
        ;;
    esac
  done
  wait "$prog_pid"
  local rc=$?
  prog_pid=""
  exec {prog_in}>&- {prog_out}>&-
  if [ -z "$summary" ]; then
    echo "run-wine-com-test: no summary from $(basename "$test_exe") $* (exit code $rc)"
    return 1
  fi
  return "$rc"
}

overflow_args=()
if [ -n "$overflow_dll" ]; then
  overflow_args=(--overflow-dll "$(winepath -w "$overflow_dll" 2>>"$wine_log")")
fi
run_test --phase registered --sim-control "${overflow_args[@]}" $second_half ||
  failures=$((failures + 1))

if [ -n "$vbs" ]; then
  echo "-- VBScript client"
  out=$(wine cscript //nologo "$(winepath -w "$vbs" 2>>"$wine_log")" $second_half 2>>"$wine_log" | tr -d '\r')
  rc=$?
  printf '%s\n' "$out"
  case $out in
    *" passed, 0 failed"*) ;;
    *) echo "run-wine-com-test: the VBScript client failed"; failures=$((failures + 1)) ;;
  esac
fi

if [ -n "$panel_exe" ]; then
  echo "-- test panel window"
  # The picture of the panel stays beside the prefix as a build artifact.
  shot=$(dirname "$prefix")/ql-test-panel.bmp
  out=$(wine "$panel_exe" --screenshot "$(winepath -w "$shot" 2>>"$wine_log")" 2>>"$wine_log" |
        tr -d '\r')
  printf '%s\n' "$out"
  case $out in
    *" passed, 0 failed"*) ;;
    *) echo "run-wine-com-test: the panel test failed"; failures=$((failures + 1)) ;;
  esac
fi

wine regsvr32 /s /u "$dll_w" >>"$wine_log" 2>&1 || { echo "run-wine-com-test: regsvr32 /u failed"; failures=$((failures + 1)); }
run_test --phase unregistered || failures=$((failures + 1))

if [ "$failures" -ne 0 ]; then fail "$failures step(s) failed"; fi
echo "run-wine-com-test: all steps passed"
exit 0
