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
root=$(cd "$(dirname "$0")/../.." && pwd)
sim_dir=${2:-}
if [ -z "$sim_dir" ]; then
  sim_dir=$(sed -n 's/^QL_NATIVE_BIN:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
  [ -n "$sim_dir" ] || sim_dir=$root/build/native/bin
fi
dll=$build/bin/QLBalanceSvc.dll
demo=$build/bin/qlbalance-demo-windows.exe
for f in "$dll" "$demo"; do [ -f "$f" ] || { echo "run-demo-windows: missing $f"; exit 1; }; done

echo "== QLBalanceSvc.dll registered with regsvr32; the scale simulator on COM5"
echo "== qlbalance-demo-windows (ScaleControl -> COM -> QLBalanceSvc.dll -> COM5)"
QLBALANCE_NO_DIALOGS=1 exec "$root/tests/wine/run-wine-test.sh" \
  --prefix "$build/wineprefix-demo" --sim-dir "$sim_dir" --com 5 \
  --setup "$root/tests/wine/regsvr.sh register $dll" \
  --plain -- "$demo" --device demo --port COM5
