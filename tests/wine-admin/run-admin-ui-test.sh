#!/usr/bin/env bash
# The administrator's UI test: QLBalanceTool.exe under Wine in a virtual X
# display, driven by admin_ui_driver.exe against the native scale simulator.
#
#   run-admin-ui-test.sh --tool QLBalanceTool.exe --driver admin_ui_driver.exe
#                        --sim-dir DIR --out DIR [--com N]
#
# The Wine prefix lives in OUT/wineprefix (created on first use); two
# profiles are written into its registry before the tool starts; the
# simulator's pseudo-terminal is linked as dosdevices/comN. Screenshots of
# every page land in OUT/screenshots/*.png. Exit code: 0 when every check
# passed, 1 otherwise, 77 when the simulator has not been built.
set -u

usage() { sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; }

tool="" driver="" sim_dir="" out="" com=5
while [ $# -gt 0 ]; do
  case $1 in
    --tool) tool=$2; shift 2 ;;
    --driver) driver=$2; shift 2 ;;
    --sim-dir) sim_dir=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --com) com=$2; shift 2 ;;
    --help|-h) usage; exit 0 ;;
    *) echo "run-admin-ui-test: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
if [ -z "$tool" ] || [ -z "$driver" ] || [ -z "$sim_dir" ] || [ -z "$out" ]; then
  usage >&2; exit 2
fi

sim=""
for name in qlscale-sim qlscalesim; do
  if [ -x "$sim_dir/$name" ]; then sim=$sim_dir/$name; break; fi
done
if [ -z "$sim" ]; then
  echo "run-admin-ui-test: no simulator in '$sim_dir' (build the native preset first)"
  exit 77
fi
shots=1
if ! command -v import >/dev/null; then
  echo "run-admin-ui-test: no screenshots: 'import' is missing (Debian package imagemagick)"
  shots=0
fi

# Every Wine step of the run under one display.
if [ -z "${QL_ADMIN_UI_UNDER_XVFB:-}" ]; then
  export QL_ADMIN_UI_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --tool "$tool" --driver "$driver" \
    --sim-dir "$sim_dir" --out "$out" --com "$com"
fi

mkdir -p "$out/screenshots"
out=$(cd "$out" && pwd)
prefix=$out/wineprefix
work=$out/work
rm -rf "$work" "$out"/screenshots/*.png
mkdir -p "$work"
wine_log=$work/wine.log
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

sim_pid="" drv_pid=""
cleanup() {
  [ -n "$drv_pid" ] && kill "$drv_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  wineserver -k >>"$wine_log" 2>&1
  wineserver -w >>"$wine_log" 2>&1
}
trap cleanup EXIT

fail() {
  echo "run-admin-ui-test: $*"
  for f in "$wine_log" "$work/sim.err"; do
    if [ -s "$f" ]; then echo "---- $(basename "$f")"; tail -n 40 "$f"; fi
  done
  exit 1
}

# A server of an earlier run belongs to another display.
wineserver -k >>"$wine_log" 2>&1
wineserver -w >>"$wine_log" 2>&1
if [ ! -f "$prefix/.ql-prefix-ready" ]; then
  rm -rf "$prefix"
  wineboot -i >>"$wine_log" 2>&1 || fail "wineboot -i failed"
  # A Wine virtual desktop draws the windows' title bars (there is no window
  # manager on the virtual display), so the screenshots show the captions.
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >>"$wine_log" 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f \
    >>"$wine_log" 2>&1
  wineserver -k >>"$wine_log" 2>&1
  wineserver -w >>"$wine_log" 2>&1
  touch "$prefix/.ql-prefix-ready"
  wineboot >>"$wine_log" 2>&1 || fail "wineboot failed"
else
  wineboot >>"$wine_log" 2>&1 || fail "wineboot failed"
fi

# No provider entry yet; two profiles, and a key without a programmatic identifier that must not be listed.
class='HKLM\SOFTWARE\OLEforRetail\ServiceOPOS\Scale'
wine reg delete "$class" /f >>"$wine_log" 2>&1
wine reg delete 'HKLM\SOFTWARE\OLEforRetail\ServiceInfo' /f >>"$wine_log" 2>&1
for p in frontscale backscale; do
  wine reg add "$class\\$p" /ve /d QLBalanceSvc.clsQLSCL /f >>"$wine_log" 2>&1 || fail "reg add failed"
done
wine reg add "$class\\stray" /v ModelNumber /d RXT-41 /f >>"$wine_log" 2>&1

link=$prefix/dosdevices/com$com
rm -f "$link"
mkfifo "$work/sim.in" "$work/sim.out" "$work/drv.in" "$work/drv.out"
exec {sim_in}<>"$work/sim.in" {sim_out}<>"$work/sim.out"
"$sim" --link "$link" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
IFS= read -r -t 30 -u "$sim_out" line || fail "simulator did not start"
case $line in "ready "*) ;; *) fail "simulator said: $line" ;; esac
printf 'weight 1.250\n' >&"$sim_in"
IFS= read -r -t 10 -u "$sim_out" line

exec {drv_in}<>"$work/drv.in" {drv_out}<>"$work/drv.out"
wine "$driver" --tool "$(winepath -w "$tool" 2>/dev/null)" --com "$com" \
  --profiles backscale,frontscale <"$work/drv.in" >"$work/drv.out" 2>>"$wine_log" &
drv_pid=$!

summary=""
while :; do
  if ! IFS= read -r -t 2 -u "$drv_out" line; then
    kill -0 "$drv_pid" 2>/dev/null || break
    continue
  fi
  line=${line%$'\r'}
  case $line in
    "shot "*)
      name=${line#shot }
      if [ "$shots" = 1 ]; then
        import -window root "$out/screenshots/$name.png" >>"$wine_log" 2>&1
      fi
      printf 'ok\n' >&"$drv_in"
      ;;
    *)
      printf '%s\n' "$line"
      case $line in *" passed, "*" failed") summary=$line; break ;; esac
      ;;
  esac
done
wait "$drv_pid"
rc=$?
drv_pid=""
echo "run-admin-ui-test: screenshots in $out/screenshots: $(cd "$out/screenshots" && ls | tr '\n' ' ')"
[ -n "$summary" ] || fail "no summary line from the driver (exit code $rc)"
[ "$rc" -eq 0 ] || fail "driver exited with $rc"
exit 0
