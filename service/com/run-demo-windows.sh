#!/usr/bin/env bash
# The Windows demo: QLBalanceSvc.dll registered in a private Wine prefix
# (64-bit Windows), the built-in control object driving it through COM, the
# scale simulator on COM5.
#
#   service/com/run-demo-windows.sh BUILD_DIR [SIM_DIR]
#
# BUILD_DIR is a Windows build of either width (bin/QLBalanceSvc.dll,
# bin/qlbalance-demo-windows.exe): build/win64 runs as a 64-bit program,
# build/win32 as a 32-bit one beside it; SIM_DIR holds the native simulator
# (default: QL_NATIVE_BIN of BUILD_DIR's cache, else build/native/bin).
set -u

usage() { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; }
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
case $(x86_64-w64-mingw32-objdump -f "$dll" 2>/dev/null | sed -n 's/.*file format //p') in
  pei-x86-64) width=64 ;;
  pei-i386) width=32 ;;
  *) echo "run-demo-windows: $dll is no Windows DLL"; exit 1 ;;
esac

echo "== QLBalanceSvc.dll ($width-bit) registered with regsvr32; the scale simulator on COM5"
echo "== qlbalance-demo-windows (ScaleControl -> COM -> QLBalanceSvc.dll -> COM5)"
QLBALANCE_NO_DIALOGS=1 exec "$root/tests/wine/run-wine-test.sh" \
  --prefix "$build/wineprefix-demo" --sim-dir "$sim_dir" --com 5 --width $width \
  --setup "$root/tests/wine/regsvr.sh register $dll" \
  --plain -- "$demo" --device demo --port COM5
