#!/usr/bin/env bash
# The memory figure through COM: bench_com_rss.exe under Wine, driving
# QLBalanceSvc.dll through the standard OPOS Scale control object, against the
# scale simulator on COM5.
#
#   bench/win/run-bench-com-rss.sh [--build DIR] [--width 64|32] [--out FILE]
#                                  [-- ARGS...]
#
# --build: the build root (default build) holding native/bin and win64/bin
# or win32/bin. --width (default 64): the x64 build through the x64 control
# object, or the x86 build through the x86 one, as a 32-bit point-of-sale
# application runs on 64-bit Windows. --out: the figure is also appended to
# FILE. ARGS go to bench_com_rss.exe (--reads N, --warmup N). The Wine
# prefix is DIR/win64/bench-prefix or DIR/win32/bench-prefix. Exit code 1
# unless the program ends with 'bench_com_rss: ok' (Wine exits 0 when it
# cannot start a program).
set -eu

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; }

build=build out="" width=64
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --width) width=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --help|-h) usage; exit 0 ;;
    --) shift; break ;;
    *) echo "run-bench-com-rss: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$build" && pwd)
case $width in
  64) tree=$build/win64 arch=x64 ;;
  32) tree=$build/win32 arch=x86 ;;
  *) echo "run-bench-com-rss: --width 64 or 32" >&2; exit 2 ;;
esac
exe=$tree/bin/bench_com_rss.exe
dll=$tree/bin/QLBalanceSvc.dll
ocx=$root/../shared/cco/$arch/OPOSScale.ocx
for f in "$exe" "$dll" "$ocx"; do
  [ -f "$f" ] || { echo "run-bench-com-rss: missing $f" >&2; exit 1; }
done
args=(--device benchscale --expect 1250)
if [ -n "$out" ]; then
  mkdir -p "$(dirname "$out")"
  args+=(--out "$(cd "$(dirname "$out")" && pwd)/$(basename "$out")")
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
QLBALANCE_NO_DIALOGS=1 "$root/tests/wine/run-wine-test.sh" \
  --prefix "$tree/bench-prefix" --sim-dir "$build/native/bin" --com 5 --width "$width" \
  --setup "$root/tests/wine-com/cco-setup.sh $dll $ocx benchscale COM5" \
  --sim-set "protocol ecr" --sim-set "unit kg" --sim-set "weight 1.250" \
  --plain -- "$exe" "${args[@]}" "$@" | tee "$log"
tail -n 1 "$log" | grep -qx 'bench_com_rss: ok' ||
  { echo "run-bench-com-rss: bench_com_rss.exe did not finish" >&2; exit 1; }
