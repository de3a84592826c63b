#!/usr/bin/env bash
# The randomised soak: random operations and faults against the scale
# simulator, every weight read with success checked against the one the
# simulator showed for that read, calls bounded, handles and memory flat.
#
#   tests/soak/run-soak.sh [--build DIR] [--seconds S] [--seed N]
#                          [--native-seconds S] [--width x64|x86]...
#
# Runs the native soak (build/native/bin/ql_native_soak) for --native-seconds
# (default 60; 0 skips it), then the Wine soak (ql_wine_cco_test.exe --soak,
# through the standard OPOS Scale control object) for --seconds (default 300)
# on each --width (default x64 and x86; x86 runs the x86 build through the x86
# control object in a 64-bit prefix, as a 32-bit point-of-sale application
# runs on 64-bit Windows). --seed replays a run (default: a random one,
# printed first). --build is the build root (default build) holding native/,
# win64/ and win32/. Exit code 1 when any part failed.
set -u

usage() { sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; }

build=build seconds=300 native_seconds=60 seed="" widths=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --native-seconds) native_seconds=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --width) widths+=("$2"); shift 2 ;;
    --help|-h) usage; exit 0 ;;
    *) echo "run-soak: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
[ ${#widths[@]} -gt 0 ] || widths=(x64 x86)
[ -n "$seed" ] || seed=$(( (RANDOM << 30) | (RANDOM << 15) | RANDOM ))
case $seed in *[!0-9]*) echo "run-soak: the seed is a number" >&2; exit 2 ;; esac

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$build" && pwd)
echo "run-soak: seed $seed (replay: make soak SOAK_SEED=$seed)"

status=0
if [ "$native_seconds" -gt 0 ]; then
  "$build/native/bin/ql_native_soak" --seconds "$native_seconds" --seed "$seed" || status=1
fi

for width in "${widths[@]}"; do
  case $width in
    x64) tree=$build/win64 bits=64 ;;
    x86) tree=$build/win32 bits=32 ;;
    *) echo "run-soak: width x64 or x86, not $width" >&2; exit 2 ;;
  esac
  exe=$tree/bin/ql_wine_cco_test.exe dll=$tree/bin/QLBalanceSvc.dll
  ocx=$root/../shared/cco/$width/OPOSScale.ocx
  for f in "$exe" "$dll" "$ocx"; do
    [ -f "$f" ] || { echo "run-soak: missing $f" >&2; status=1; continue 2; }
  done
  echo "run-soak: $width under Wine for $seconds s"
  QLBALANCE_NO_DIALOGS=1 "$root/tests/wine/run-wine-test.sh" \
    --prefix "$tree/soak-prefix" --sim-dir "$build/native/bin" --com 5 --width "$bits" \
    --timeout $(( seconds + 300 )) \
    --setup "$root/tests/wine-com/cco-setup.sh $dll $ocx soakscale COM5" \
    -- "$exe" --device soakscale --soak "$seconds" --seed "$seed"
  rc=$?
  # 77: this machine cannot run the width; the runner said why.
  if [ "$rc" -eq 77 ]; then echo "run-soak: $width not run"; elif [ "$rc" -ne 0 ]; then status=1; fi
done
[ "$status" -eq 0 ] && echo "run-soak: passed (seed $seed)" || echo "run-soak: FAILED (seed $seed)"
exit "$status"
