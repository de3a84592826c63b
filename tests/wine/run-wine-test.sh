#!/usr/bin/env bash
# Runs one Windows test program under Wine against the native scale
# simulator, all inside one virtual X display.
#
#   run-wine-test.sh --prefix DIR --sim-dir DIR [--com N]... [--timeout S]
#                    [--width 64|32] [--winearch win64|win32]
#                    [--setup SCRIPT] [--sim-set LINE]... [--shots DIR]
#                    [--desktop WxH] [--plain] -- PROGRAM.exe [ARGS...]
#
# --width (default 64) is the program's: it runs on that Wine loader
# (wine64 or wine32 in tests/wine/bin, first on PATH for every step), which
# also decides the width of Wine's own programs such as cscript. The setup
# sees it as QL_WINE_WIDTH, so that it registers and writes profiles in the
# registry view of that width. The Wine prefix DIR is created on first use
# (wineboot -i) as --winearch says (default win64: 64-bit Windows, where
# 32-bit programs run beside 64-bit ones with a registry view of their own;
# win32: 32-bit Windows) and reused;
# --desktop gives it a Wine virtual desktop of that size, which draws title
# bars where no window manager runs. --setup runs SCRIPT with WINEPREFIX set
# once Wine is up, before the simulator starts; --sim-set sends a state line
# to the simulator before the program starts. With --shots, a line
# "shot NAME" from the program saves a screenshot as DIR/NAME.png (when
# ImageMagick's import is there) and is answered "ok". With --plain the
# program is not a test: it gets no --sim-control, prints what it likes,
# and its exit code alone decides. --setup is a shell command line.
# The simulator (qlscale-sim in --sim-dir) plays the scale on
# a pseudo-terminal linked as DIR/dosdevices/comN, N the first --com
# (default 5); every further --com is a link to that one, so that the scale
# answers on several port numbers and goes away and comes back on all. The program gets
# --sim-control and may send simulator commands as lines "sim> COMMAND" on
# its stdout; each answer comes back as one line on its stdin. Everything
# else the program prints goes to this script's output; Wine's own output is
# kept in files and shown only on failure. A program still running after
# --timeout seconds (default 300) fails, and so do Wine's start and the setup
# after bounds of their own, each with its logs shown, so that a hang ends
# within the test's time-out. Exit code: the program's; 1 when the simulator
# has not been built; 77 (a skipped test for ctest) when --width 32 asks for
# 32-bit programs on a machine that cannot execute them
# (tools/can-run-32bit.sh; QL_NO_32BIT=1 forces that answer), with the
# reason on one line.
set -u

usage() { sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; }

prefix="" sim_dir="" coms=() limit=300 setup="" shots="" desktop="" plain="" width=64 winearch=win64
sim_set=()
all_args=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) prefix=$2; shift 2 ;;
    --sim-dir) sim_dir=$2; shift 2 ;;
    --com) coms+=("$2"); shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --width) width=$2; shift 2 ;;
    --winearch) winearch=$2; shift 2 ;;
    --setup) setup=$2; shift 2 ;;
    --sim-set) sim_set+=("$2"); shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --desktop) desktop=$2; shift 2 ;;
    --plain) plain=1; shift ;;
    --help|-h) usage; exit 0 ;;
    --) shift; break ;;
    *) echo "run-wine-test: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
if [ -z "$prefix" ] || [ $# -lt 1 ]; then usage >&2; exit 2; fi
[ ${#coms[@]} -gt 0 ] || coms=(5)
for n in "${coms[@]}"; do
  case $n in
    [1-9] | [1-9][0-9] | 1[0-9][0-9] | 2[0-4][0-9] | 25[0-6]) ;;
    *) echo "run-wine-test: --com $n is not a port number from 1 to 256" >&2; exit 2 ;;
  esac
done
com=${coms[0]}
case $width/$winearch in
  64/win64 | 32/win64 | 32/win32) ;;
  *) echo "run-wine-test: --width $width cannot run in a $winearch prefix" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
if [ "$width" = 32 ] && ! reason=$("$here/../../tools/can-run-32bit.sh"); then
  echo "run-wine-test: not run: $reason"
  exit 77
fi
export PATH="$here/bin:$PATH" QL_WINE_WIDTH=$width
wine=wine$width

sim=$sim_dir/qlscale-sim
if [ -z "$sim_dir" ] || [ ! -x "$sim" ]; then
  echo "run-wine-test: no simulator in '$sim_dir' (build the native preset first)"
  exit 1
fi

# One display for every Wine process of the run: the desktop process binds
# to the display of the first one. The widths look for a free display from
# numbers of their own, so that their suites, run side by side, cannot
# pick the same one at once.
if [ -z "${QL_WINE_UNDER_XVFB:-}" ]; then
  export QL_WINE_UNDER_XVFB=1
  exec xvfb-run -a -n $((width == 64 ? 99 : 199)) -s "-screen 0 1280x1024x24" "$0" "${all_args[@]}"
fi
if [ -n "$shots" ]; then
  mkdir -p "$shots"
  rm -f "$shots"/*.png
  command -v import >/dev/null ||
    echo "run-wine-test: no screenshots: 'import' is missing (Debian package imagemagick)"
fi

program=$1; shift
started=$(date +%s%N)
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
work=$(dirname "$prefix")/wine-test-work/$(basename "$program" .exe)
rm -rf "$work"
mkdir -p "$work"
wine_log=$work/wine.log
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

sim_pid="" prog_pid=""
cleanup() {
  [ -n "$prog_pid" ] && kill "$prog_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  wineserver -k >>"$wine_log" 2>&1
  wineserver -w >>"$wine_log" 2>&1
}
trap cleanup EXIT

fail() {
  echo "run-wine-test: $*"
  for f in "$wine_log" "$work/sim.err"; do
    if [ -s "$f" ]; then echo "---- $(basename "$f")"; tail -n 60 "$f"; fi
  done
  exit 1
}

# Only a 64-bit prefix has a folder for the 32-bit side.
arch_of() { if [ -d "$1/drive_c/windows/syswow64" ]; then echo win64; else echo win32; fi; }

# A server left running by an earlier, interrupted run belongs to another
# display; end it before anything starts.
wineserver -k >>"$wine_log" 2>&1
wineserver -w >>"$wine_log" 2>&1

if [ ! -f "$prefix/.ql-prefix-ready" ]; then
  t0=$(date +%s)
  rm -rf "$prefix"
  WINEARCH=$winearch timeout 300 $wine wineboot -i >>"$wine_log" 2>&1 || fail "wineboot -i failed"
  if [ -n "$desktop" ]; then
    $wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >>"$wine_log" 2>&1
    $wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$desktop" /f \
      >>"$wine_log" 2>&1
    wineserver -k >>"$wine_log" 2>&1
    wineserver -w >>"$wine_log" 2>&1
    timeout 120 $wine wineboot >>"$wine_log" 2>&1 || fail "wineboot failed"
  fi
  [ "$(arch_of "$prefix")" = "$winearch" ] || fail "the new prefix is not $winearch"
  touch "$prefix/.ql-prefix-ready"
  echo "run-wine-test: created $winearch Wine prefix $prefix in $(( $(date +%s) - t0 )) s"
else
  [ "$(arch_of "$prefix")" = "$winearch" ] ||
    fail "$prefix is not a $winearch prefix (remove it to have it made anew)"
  t0=$(date +%s%N)
  # Starts the server and Wine's own processes now, so that none of them
  # inherits the program's pipes.
  timeout 120 $wine wineboot >>"$wine_log" 2>&1 || fail "wineboot failed"
  echo "run-wine-test: Wine started in $(( ($(date +%s%N) - t0) / 1000000 )) ms"
fi

if [ -n "$setup" ]; then
  # Each setup step is idempotent. Wine now and then refuses to start a
  # program just after the previous test's server went down ("ShellExecuteEx
  # failed"); one more try tells that apart from a setup that is wrong.
  if ! timeout 300 sh -c "$setup" >>"$wine_log" 2>&1; then
    echo "run-wine-test: setup failed once; trying it again"
    sleep 2
    timeout 300 sh -c "$setup" >>"$wine_log" 2>&1 || fail "setup '$setup' failed (exit $?)"
  fi
fi

link=$prefix/dosdevices/com$com
rm -f "$link"
mkfifo "$work/sim.in" "$work/sim.out" "$work/prog.in" "$work/prog.out"
# Read-write opens never block on a FIFO; the far ends open normally.
exec {sim_in}<>"$work/sim.in" {sim_out}<>"$work/sim.out"
"$sim" --link "$link" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
IFS= read -r -t 30 -u "$sim_out" line || fail "simulator did not start"
case $line in
  "ready "*) ;;
  *) fail "simulator said: $line" ;;
esac
for n in "${coms[@]:1}"; do
  rm -f "$prefix/dosdevices/com$n"
  ln -s "com$com" "$prefix/dosdevices/com$n" || fail "cannot link COM$n to COM$com"
done
for state in "${sim_set[@]}"; do
  printf '%s\n' "$state" >&"$sim_in"
  IFS= read -r -t 10 -u "$sim_out" line || fail "simulator did not answer '$state'"
  case $line in ok*) ;; *) fail "simulator refused '$state': $line" ;; esac
done

exec {prog_in}<>"$work/prog.in" {prog_out}<>"$work/prog.out"
control=(--sim-control)
[ -z "$plain" ] || control=()
$wine "$program" "$@" "${control[@]}" <"$work/prog.in" >"$work/prog.out" 2>>"$wine_log" &
prog_pid=$!

# Relay: simulator commands go out, their answers come back; the rest is
# the program's report. The closing "N passed, M failed" line ends it.
summary=""
partial=""
deadline=$(( $(date +%s) + limit ))
while :; do
  if IFS= read -r -t 2 -u "$prog_out" chunk; then
    line=$partial$chunk
    partial=""
  else
    # A wait that runs out mid-line keeps what it read: a "sim> " line cut
    # there would otherwise be lost, and the program wait for its answer.
    partial=$partial$chunk
    kill -0 "$prog_pid" 2>/dev/null || break
    [ "$(date +%s)" -lt "$deadline" ] || fail "$(basename "$program") still running after $limit s"
    continue
  fi
  line=${line%$'\r'}
  case $line in
    "sim> "*)
      printf '%s\n' "${line#sim> }" >&"$sim_in"
      IFS= read -r -t 10 -u "$sim_out" answer || answer="error simulator did not answer"
      printf '%s\n' "$answer" >&"$prog_in"
      ;;
    "shot "*)
      if [ -n "$shots" ] && command -v import >/dev/null; then
        import -window root "$shots/${line#shot }.png" >>"$wine_log" 2>&1
      fi
      printf 'ok\n' >&"$prog_in"
      ;;
    *)
      printf '%s\n' "$line"
      [ -n "$plain" ] && continue
      case $line in *" passed, "*" failed") summary=$line; break ;; esac
      ;;
  esac
done
wait "$prog_pid"
rc=$?
prog_pid=""
[ -z "$shots" ] || echo "run-wine-test: screenshots in $shots: $(cd "$shots" && ls | tr '\n' ' ')"
[ -n "$plain" ] && exit "$rc"
echo "run-wine-test: $(basename "$program") took $(( ($(date +%s%N) - started) / 1000000 )) ms under Wine"
[ -n "$summary" ] || fail "no summary line from $(basename "$program") (exit code $rc)"
[ "$rc" -eq 0 ] || fail "$(basename "$program") exited with $rc"
exit 0
