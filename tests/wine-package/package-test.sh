#!/usr/bin/env bash
# The x64 package under Wine, on a new prefix, as a fleet deploys it:
#
#   package-test.sh --build DIR --version X.Y.Z --prefix DIR --cco OCX
#                   --cco-test EXE
#
# DIR (--build) holds the native, win64 and win32 trees and package/ with
# QLBalance-X.Y.Z-x64.msi (make package); the test builds the same package
# stamped with a lower version beside the prefix, for the upgrade. Steps:
# refused properties change nothing; a silent install with DEVICE creates
# the profile in both registry views, installs both widths and registers
# both servers as the DLL registers itself; the standard control object
# (OCX) drives the new profile through the point-of-sale client (EXE) against
# the simulator; repair restores a deleted DLL; uninstall removes the product
# and keeps the configuration; an older package upgrades in place and keeps
# its profile, an older one over a newer one is refused; REMOVEPROFILES=1
# removes exactly the profiles the packages created. The results come from
# files, registry values and the installer's log, never from msiexec's exit
# code alone. Prints "N passed, M failed"; exit code 1 when a check failed.
set -eu

usage() { sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; }

version="" build="" prefix="" cco="" cco_test=""
all_args=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --version) version=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    --cco) cco=$2; shift 2 ;;
    --cco-test) cco_test=$2; shift 2 ;;
    --help|-h) usage; exit 0 ;;
    *) echo "package-test: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
[ -n "$version" ] && [ -n "$build" ] && [ -n "$prefix" ] &&
  [ -n "$cco" ] && [ -n "$cco_test" ] || { usage >&2; exit 2; }

# One display for every Wine process: the control object makes windows.
if [ -z "${QL_WINE_UNDER_XVFB:-}" ]; then
  export QL_WINE_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "${all_args[@]}"
fi

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# wine64 and wine32: each step names the width it runs at, as an installer
# script on 64-bit Windows must.
PATH=$root/tests/wine/bin:$PATH
new_msi=$build/package/QLBalance-$version-x64.msi
for f in "$new_msi" "$cco" "$cco_test"; do
  [ -f "$f" ] || { echo "package-test: missing $f (make package)"; exit 1; }
done

mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
work=$(dirname "$prefix")/package-test-work
rm -rf "$work" "$prefix"
mkdir -p "$work"
IFS=. read -r major minor _ <<<"$version"
if [ "$minor" -gt 0 ]; then old=$major.$((minor - 1)).0; else old=$((major - 1)).0.0; fi
"$root/package/build-package.sh" --build "$build" --out "$work/old" --test-version "$old" \
  >"$work/old-package.log" 2>&1 || { cat "$work/old-package.log"; exit 1; }
old_msi=$work/old/QLBalance-$old-x64.msi
export WINEPREFIX=$prefix WINEDEBUG=-all
# No desktop entries on the build machine for the Start-menu shortcuts.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine_log=$work/wine.log
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

passed=0 failed=0
group() { echo "-- $*"; }
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@" >>"$work/checks.log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}
same() { [ "$1" = "$2" ] || { printf 'expected:\n%s\ngot:\n%s\n' "$2" "$1"; return 1; }; }
contains() { grep -qF -- "$2" "$1" || { echo "no '$2' in $1"; return 1; }; }

# msiexec ARGS...: one installer run, logged to work/N.log (its path is
# left in $log). Its exit code is not trusted.
runs=0
msiexec() {
  runs=$((runs + 1))
  log=$work/msiexec-$runs.log
  wine64 msiexec "$@" /l*v "$(winepath -w "$log")" >>"$wine_log" 2>&1 || true
  wineserver -w
}
msi() { winepath -w "$1"; }

drive=$prefix/drive_c
pf64="$drive/Program Files/Quarlon/QLBalance"
pf32="$drive/Program Files (x86)/Quarlon/QLBalance"
idl=$root/service/com/QLBalanceSvc.idl
guid() {  # the uuid() before "KIND NAME" in the IDL, as the registry writes it
  awk -v want="$1 $2" '/uuid\(/ { u = $0 } index($0, want) { print u; exit }' "$idl" |
    sed 's/.*uuid(\([^)]*\)).*/{\1}/' | tr 'a-f' 'A-F'
}
clsid=$(guid coclass clsQLSCL) libid=$(guid library QLBalanceSvc) iid=$(guid interface _clsQLSCL)
progid=QLBalanceSvc.clsQLSCL
scale='HKLM\SOFTWARE\OLEforRetail\ServiceOPOS\Scale'
provider='HKLM\SOFTWARE\OLEforRetail\ServiceInfo\Quarlon'

# reg VIEW KEY: the values of the key and of everything below it in the
# 64- or 32-bit view, one "key|name|value" line each, sorted; nothing when
# the key is missing.
reg() {
  wine64 reg query "$2" /s /reg:"$1" 2>/dev/null | tr -d '\r' | awk '
    /^HKEY_/ { key = $0; next }
    /^    / { sub(/^    /, ""); n = index($0, "    REG_SZ"); if (n == 0) next
              print key "|" substr($0, 1, n - 1) "|" substr($0, n + 14) }' | sort || true
}
com_keys() {  # the server's registration in view $1
  local k
  for k in "HKCR\\$progid" "HKCR\\CLSID\\$clsid" "HKCR\\TypeLib\\$libid" "HKCR\\Interface\\$iid"; do
    reg "$1" "$k"
  done | sort
}
# What the product may have changed on the machine: the registry keys (both
# views, as Wine stores them once its server has ended) that name it, one
# line a key and one a value after its key, its files, folders and
# shortcuts, and the installer's cached packages.
snapshot() {
  wineserver -w
  local pattern="quarlon|oleforretail|qlbalance|${clsid//[\{\}]/}|${libid//[\{\}]/}|${iid//[\{\}]/}"
  awk -v pattern="$(tr 'A-Z' 'a-z' <<<"$pattern")" '
    function flush() { if (keep) printf "%s", lines }
    /^\[/ { flush(); sub(/\] [0-9]+$/, "]"); header = $0; lines = header "\n"
            keep = tolower($0) ~ pattern; next }
    /^#time=/ || /^$/ { next }
    { lines = lines header "|" $0 "\n"; if (tolower($0) ~ pattern) keep = 1 }
    END { flush() }' "$prefix/system.reg" "$prefix/user.reg"
  (cd "$drive" && find . -ipath '*quarlon*' -o -iname 'QLBalanceTool*.lnk' -o -ipath './windows/Installer/*') |
    sort
}
installed_version() {  # of each installed QLBalance, one a line
  wine64 reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:64 2>/dev/null |
    tr -d '\r' | awk '/^HKEY_/ { if (name == "QLBalance") print version; name = version = "" }
      $1 == "DisplayName" { name = $3 } $1 == "DisplayVersion" { version = $3 }
      END { if (name == "QLBalance") print version }'
}
width_of() { x86_64-w64-mingw32-objdump -f "$1" 2>/dev/null | sed -n 's/.*file format //p'; }
value() {  # VIEW KEY NAME ("(Default)" for the default value)
  wine64 reg query "$2" /reg:"$1" 2>/dev/null | tr -d '\r' |
    awk -v name="$3" '/^    / { sub(/^    /, ""); n = index($0, "    REG_SZ")
      if (n && substr($0, 1, n - 1) == name) print substr($0, n + 14) }'
}

# The profile the tool's "Add" writes, with the serial settings given.
expected_profile() {  # KEYNAME PORT BAUD DATABITS PARITY
  local key="HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\$1" v
  for v in "(Default)|$progid" "ServiceObject|QLBalanceSvc.DLL" \
    "ServiceObjectVersion|TBD (after Open)" "ServiceObjectDescription|TBD (after Open)" \
    "AdminVersion|2000000" "Description|Quarlon Scale OPOS Device Profile, created on DATE." \
    "ModelNumber|RXT-41" "SerialPort|$2" "BaudRate|$3" "DataBits|$4" "Parity|$5" \
    "Initial_MaximumWeight|0" "Initial_WeightUnits|4" "Initial_CapDisplay|YES" \
    "Initial_CapDisplayText|NO" "Initial_CapPriceCalculating|NO" "Initial_CapTareWeight|NO" \
    "Initial_CapZeroScale|YES" "Initial_MaxDisplayTextChars|0"; do
    echo "$key|$v"
  done | sort
}
profile() {  # VIEW KEYNAME, with the date of creation as DATE
  reg "$1" "$scale\\$2" | sed 's|created on [0-9][0-9/.-]*[0-9]\.$|created on DATE.|'
}

t0=$(date +%s)
wine64 wineboot -i >>"$wine_log" 2>&1
wineserver -w
echo "package-test: new Wine prefix in $(($(date +%s) - t0)) s"
# A profile the customer made by hand: no package may touch it.
wine64 reg add "$scale\\manual" /ve /d $progid /f /reg:64 >>"$wine_log" 2>&1
wine64 reg add "$scale\\manual" /v SerialPort /d COM2 /f /reg:64 >>"$wine_log" 2>&1
wineserver -w
manual=$(reg 64 "$scale\\manual")
clean=$(snapshot)

group "refused properties fail the install, logged, and change nothing"
long=$(printf 'd%.0s' $(seq 100))
refused=(
  "backslash in DEVICE|DEVICE=front\\1|DEVICE is not a valid device name"
  "DEVICE of 100 characters|DEVICE=$long|DEVICE is not a valid device name"
  "PORT COM11|DEVICE=front1 PORT=COM11|PORT must be one of COM1"
  "PORT COM0|DEVICE=front1 PORT=COM0|PORT must be one of COM1"
  "PORT LPT1|DEVICE=front1 PORT=LPT1|PORT must be one of COM1"
  "BAUD 38400|DEVICE=front1 BAUD=38400|BAUD must be one of"
  "PARITY Mark|DEVICE=front1 PARITY=Mark|PARITY must be one of"
)
for case in "${refused[@]}"; do
  IFS='|' read -r name props reason <<<"$case"
  # shellcheck disable=SC2086 # the properties are words
  msiexec /i "$(msi "$new_msi")" /qn $props
  check "$name: reason logged" contains "$log" "refused: $reason"
  check "$name: machine unchanged" same "$(snapshot)" "$clean"
done

group "silent install with DEVICE"
msiexec /i "$(msi "$new_msi")" /qn DEVICE=Front1 PORT=com5 BAUD=19200 DATABITS=8 PARITY=none
check "installed version $version" same "$(installed_version)" "$version"
check "x64 DLL" same "$(width_of "$pf64/QLBalanceSvc.dll")" pei-x86-64
check "x64 tool" same "$(width_of "$pf64/QLBalanceTool.exe")" pei-x86-64
check "x86 DLL" same "$(width_of "$pf32/QLBalanceSvc.dll")" pei-i386
check "x86 tool" same "$(width_of "$pf32/QLBalanceTool.exe")" pei-i386
shortcuts=$(cd "$drive" && find . -iname 'QLBalanceTool*.lnk' -printf '%f\n' | sort)
check "a shortcut for each width" same "$shortcuts" \
  "$(printf '%s\n' 'QLBalanceTool (32-bit).lnk' 'QLBalanceTool (64-bit).lnk')"
want=$(expected_profile front1 COM5 19200 8 None)
for v in 64 32; do
  check "profile front1 in the $v-bit view (key in small letters, settings as given)" \
    same "$(profile $v front1)" "$want"
  check "provider entry in the $v-bit view" same "$(value $v "$provider" LogFile)" 'c:\OposAdmin.log'
done
check "the hand-made profile untouched" same "$(reg 64 "$scale\\manual")" "$manual"

group "COM registration: the 64-bit view as the DLL writes it, the 32-bit view for the x86 DLL"
by_package=$(com_keys 64)
dll64=$(winepath -w "$pf64/QLBalanceSvc.dll")
dll32='C:\Program Files (x86)\Quarlon\QLBalance\QLBalanceSvc.dll'
check "64-bit view registers the x64 DLL" same \
  "$(value 64 "HKCR\\CLSID\\$clsid\\InprocServer32" '(Default)')" "$dll64"
wine64 regsvr32 /s /u "$dll64" >>"$wine_log" 2>&1
# Both views share the type library's key: the x86 DLL's entry and the
# library's own values stay.
check "DllUnregisterServer removes what the package wrote for the x64 DLL" same \
  "$(com_keys 64 | grep -v '^HKEY_CLASSES_ROOT\\TypeLib\\[^|]*\\1\.0\(\\0\\win32\|\\FLAGS\|\\HELPDIR\)\?|')" ""
wine64 regsvr32 /s "$dll64" >>"$wine_log" 2>&1
check "DllRegisterServer writes the package's values" same "$(com_keys 64)" "$by_package"
x86class=$(awk -F'|' -v dll="$dll32" 'BEGIN { OFS = "|" } $1 ~ /InprocServer32$/ && $2 == "(Default)" { $3 = dll } { print }' <<<"$by_package" | sort)
check "32-bit view: the class for the x86 DLL, the rest as in the 64-bit view" same \
  "$(com_keys 32)" "$x86class"
check "the type library's 32-bit entry names the x86 DLL" same \
  "$(value 32 "HKCR\\TypeLib\\$libid\\1.0\\0\\win32" '(Default)')" "$dll32"

group "a point-of-sale client on OPOS.Scale opens the installed profile"
touch "$prefix/.ql-prefix-ready"
# Copied into the prefix first: the fixture may sit on a read-only tree.
setup="mkdir -p '$drive/opos' && cp -f '$cco' '$drive/opos/OPOSScale.ocx' && chmod u+w '$drive/opos/OPOSScale.ocx' && wine64 regsvr32 /s 'C:\\opos\\OPOSScale.ocx'"
if QLBALANCE_NO_DIALOGS=1 "$root/tests/wine/run-wine-test.sh" --prefix "$prefix" \
  --sim-dir "$build/native/bin" --com 5 --setup "$setup" -- "$cco_test" --device front1 \
  >"$work/cco.log" 2>&1; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAILED: the control-object client on profile front1:"
  tail -n 30 "$work/cco.log"
fi
grep -E '^run-wine-test: .* took' "$work/cco.log" || true

group "repair restores a deleted DLL"
before=$(md5sum <"$pf64/QLBalanceSvc.dll")
rm -f "$pf64/QLBalanceSvc.dll"
# Wine's msiexec /f takes no package path; this is the same repair.
msiexec /i "$(msi "$new_msi")" /qn REINSTALL=ALL REINSTALLMODE=omus
check "x64 DLL back, the same file" same "$(md5sum <"$pf64/QLBalanceSvc.dll" 2>/dev/null)" "$before"
check "no values written to the class key itself" same \
  "$(reg 64 "$scale" | grep -v '^[^|]*\\Scale\\')" ""

group "uninstall removes the product, keeps the configuration"
msiexec /x "$(msi "$new_msi")" /qn
for v in 64 32; do
  check "no COM keys in the $v-bit view" same "$(com_keys $v)" ""
  check "profile front1 kept in the $v-bit view" same "$(profile $v front1)" "$want"
  check "log file setting kept in the $v-bit view" same "$(value $v "$provider" LogFile)" 'c:\OposAdmin.log'
done
check "no files, folders or shortcuts" same \
  "$(cd "$drive" && find . -ipath '*quarlon*' -o -iname 'QLBalanceTool*.lnk')" ""
check "no product registered" same "$(installed_version)" ""

group "upgrade from $old keeps the profile; the older one over the newer is refused"
msiexec /i "$(msi "$old_msi")" /qn DEVICE=back2
check "version $old installed" same "$(installed_version)" "$old"
check "profile back2 with the defaults" same "$(profile 64 back2)" "$(expected_profile back2 COM1 9600 7 Even)"
wine64 reg add "$scale\\back2" /v Initial_MaximumWeight /d 30000 /f /reg:64 >>"$wine_log" 2>&1
msiexec /i "$(msi "$new_msi")" /qn
check "one product, version $version" same "$(installed_version)" "$version"
check "x64 DLL present after the upgrade" test -f "$pf64/QLBalanceSvc.dll"
check "profile back2 kept, with the customer's change" same \
  "$(value 64 "$scale\\back2" Initial_MaximumWeight)" 30000
msiexec /i "$(msi "$old_msi")" /qn
check "downgrade refused with its message" contains "$log" "A newer version of QLBalance is already installed"
check "still version $version" same "$(installed_version)" "$version"

group "uninstall with REMOVEPROFILES=1 removes the profiles the packages created"
msiexec /x "$(msi "$new_msi")" /qn REMOVEPROFILES=1
for v in 64 32; do
  check "front1 and back2 gone from the $v-bit view" same \
    "$(reg $v "$scale" | grep -ci 'Scale\\\(front1\|back2\)|')" 0
  check "log file setting kept in the $v-bit view" same "$(value $v "$provider" LogFile)" 'c:\OposAdmin.log'
done
check "the hand-made profile kept" same "$(value 64 "$scale\\manual" SerialPort)" COM2
# The installer keeps its record of the permanent components that hold
# the configuration (their values name OLEforRetail keys).
record='^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Installer\\\\UserData\\\\S-1-5-18\\\\Components\\\\[0-9A-F]*\]$'
check "nothing left but the OPOS configuration" same \
  "$(snapshot | grep -v -i 'OLEforRetail' | grep -v "$record")" "$(grep -v -i 'OLEforRetail' <<<"$clean")"

echo "package-test: took $(($(date +%s) - t0)) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
