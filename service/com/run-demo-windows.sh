#!/usr/bin/env bash
# The Windows demo: QLBalanceSvc.dll (x64) registered in a private Wine
# prefix, the built-in control object driving it through COM, the scale
# simulator on COM5.
#
#   service/com/run-demo-windows.sh BUILD_DIR [SIM_DIR]
#
# BUILD_DIR is a Windows x64 build (bin/QLBalanceSvc.dll,
# bin/qlbalance-demo-windows.exe); SIM_DIR holds the native simulator
# (default: QL_NATIVE_BIN of BUILD_DIR's cache, else build/native/bin).
set -u

usage() { sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; }
case ${1:-} in --help|-h) usage; exit 0 ;; "") usage >&2; exit 2 ;; esac

build=$(cd "$1" && pwd) || exit 2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sim_dir=${2:-}
if [ -z "$sim_dir" ]; then
  sim_dir=$(sed -n 's/^QL_NATIVE_BIN:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
  [ -n "$sim_dir" ] || sim_dir=$root/build/native/bin
fi
sim=""
for name in qlscale-sim qlscalesim; do
  if [ -x "$sim_dir/$name" ]; then sim=$sim_dir/$name; break; fi
done
[ -n "$sim" ] || { echo "run-demo-windows: no simulator in $sim_dir (build the native preset)"; exit 1; }
dll=$build/bin/QLBalanceSvc.dll
demo=$build/bin/qlbalance-demo-windows.exe
for f in "$dll" "$demo"; do [ -f "$f" ] || { echo "run-demo-windows: missing $f"; exit 1; }; done

# Every Wine process of the demo shares one display.
if [ -z "${QL_DEMO_UNDER_XVFB:-}" ]; then
  export QL_DEMO_UNDER_XVFB=1
  exec xvfb-run -a "$0" "$build" "$sim_dir"
fi

export WINEPREFIX=$build/wineprefix-demo WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$build/demo-work
rm -rf "$work"
mkdir -p "$work" "$WINEPREFIX"
wine_log=$work/wine.log
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  wineserver -k >>"$wine_log" 2>&1
  wineserver -w >>"$wine_log" 2>&1
}
trap cleanup EXIT
fail() { echo "run-demo-windows: $*"; tail -n 30 "$wine_log"; exit 1; }

wineserver -k >>"$wine_log" 2>&1
wineserver -w >>"$wine_log" 2>&1
if [ ! -f "$WINEPREFIX/.ql-prefix-ready" ]; then
  echo "run-demo-windows: creating the Wine prefix (once)"
  wineboot -i >>"$wine_log" 2>&1 || fail "wineboot -i failed"
  touch "$WINEPREFIX/.ql-prefix-ready"
fi
echo "== regsvr32 QLBalanceSvc.dll"
wine regsvr32 /s "$(winepath -w "$dll" 2>>"$wine_log")" >>"$wine_log" 2>&1 || fail "regsvr32 failed"

echo "== scale simulator on COM5: 1.25 kg"
link=$WINEPREFIX/dosdevices/com5
rm -f "$link"
mkfifo "$work/sim.in" "$work/sim.out"
exec {sim_in}<>"$work/sim.in" {sim_out}<>"$work/sim.out"
"$sim" --link "$link" --set "unit kg" --set "weight 1.25" <"$work/sim.in" >"$work/sim.out" \
  2>"$work/sim.err" &
sim_pid=$!
IFS= read -r -t 30 -u "$sim_out" line || fail "simulator did not start"
case $line in "ready "*) ;; *) fail "simulator said: $line" ;; esac

echo "== qlbalance-demo-windows (ScaleControl -> COM -> QLBalanceSvc.dll -> COM5)"
QLBALANCE_NO_DIALOGS=1 wine "$demo" --device demoscale --port COM5 --reads 3 2>>"$wine_log" | tr -d '\r'
rc=${PIPESTATUS[0]}
printf 'quit\n' >&"$sim_in"
exit "$rc"
