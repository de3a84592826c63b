#!/usr/bin/env bash
# A package under Wine, on a new prefix, as a fleet deploys it:
#
#   package-test.sh --arch x64|x86 --build DIR --version X.Y.Z --prefix DIR
#                   --cco-dir DIR
#
# --arch x64: the x64 package on 64-bit Windows (a 64-bit prefix, with
# WoW64); x86: the x86 package on 32-bit Windows (a WINEARCH=win32 prefix).
# DIR (--build) holds the native, win64 and win32 trees (the test programs
# of both widths) and package/ with QLBalance-X.Y.Z-ARCH.msi (make package);
# the test builds the same package stamped with a lower version beside the
# prefix, for the upgrade. --cco-dir holds the standard control object of
# each width (x64/OPOSScale.ocx, x86/OPOSScale.ocx). Steps: refused
# properties change nothing (on 64-bit Windows the x86 package too); a
# silent install with DEVICE creates the profile (without UposVersion) in
# each registry view of the package and the default log file where the
# provider entry lacks it, fills Add/Remove Programs' entry, installs its
# widths and registers each server as the DLL registers itself; a point-of-sale client
# of each installed width drives the new profile from its own registry view
# through the control object of its width against the simulator; on 64-bit
# Windows, the tool of each width edits the profile in its own view only;
# repair restores a deleted DLL and leaves a changed log file setting;
# uninstall removes the product and keeps the configuration; an older
# package (signed with a certificate made here, and checked) upgrades in
# place and keeps its profile (UPOS without DEVICE changes no profile), a
# second install with a new DEVICE creates it, one with UPOS=1.14 a profile
# with that UposVersion, which a client of each width opens with the
# UnifiedPOS 1.14 face; an older one over a newer one is refused in
# Windows' own words;
# REMOVEPROFILES=1 removes exactly the profiles the packages created and
# still hold their mark; on 32-bit Windows the x64 package is refused and
# changes nothing. The results come from files,
# registry values and the installer's log, never from msiexec's exit code
# alone. Prints "N passed, M failed"; exit code 1 when a check failed.
#
# On a machine that cannot execute 32-bit programs (tools/can-run-32bit.sh,
# or QL_NO_32BIT=1) the x86 package's test is not run (exit code 77, the
# reason on one line), and the x64 package's runs its 64-bit half: every
# step but the 32-bit client and tool and the x86 package's refusal (its
# custom action is 32-bit code), which are reported as not run. The x86
# files, registrations and profiles in the 32-bit view are still checked.
set -eu

usage() { sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; }

arch="" version="" build="" prefix="" cco_dir=""
all_args=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --version) version=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    --cco-dir) cco_dir=$2; shift 2 ;;
    --help|-h) usage; exit 0 ;;
    *) echo "package-test: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
[ -n "$version" ] && [ -n "$build" ] && [ -n "$prefix" ] && [ -n "$cco_dir" ] &&
  { [ "$arch" = x64 ] || [ "$arch" = x86 ]; } || { usage >&2; exit 2; }

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
no32=$("$root/tools/can-run-32bit.sh") && no32=""
if [ -n "$no32" ] && [ "$arch" = x86 ]; then
  echo "package-test: not run: the x86 package on 32-bit Windows: $no32"
  exit 77
fi

# One display for every Wine process: the control object makes windows.
if [ -z "${QL_WINE_UNDER_XVFB:-}" ]; then
  export QL_WINE_UNDER_XVFB=1
  # From a display number of the package's own (see run-wine-test.sh).
  exec xvfb-run -a -n "$([ "$arch" = x64 ] && echo 99 || echo 199)" -s "-screen 0 1024x768x24" \
    "$0" "${all_args[@]}"
fi

# wine64 and wine32: each step names the width it runs at, as an installer
# script on 64-bit Windows must. $wine is the package's width, $views the
# registry views it writes, $pf its program folder; on 64-bit Windows the
# x86 files go to pf32.
PATH=$root/tests/wine/bin:$PATH
if [ "$arch" = x64 ]; then
  width=64 views="64 32" winearch=win64 widths="64 32"
else
  width=32 views="32" winearch=win32 widths="32"
fi
# The widths whose programs run: the files of both are checked regardless.
run_widths=$widths
if [ -n "$no32" ]; then
  run_widths=64
  echo "package-test: 32-bit half not run: $no32 (the 32-bit point-of-sale client on each profile, the 32-bit tool, the x86 package's refusal)"
fi
wine=wine$width
new_msi=$build/package/QLBalance-$version-$arch.msi
declare -A cco_of=([64]=$cco_dir/x64/OPOSScale.ocx [32]=$cco_dir/x86/OPOSScale.ocx)
declare -A client_of=([64]=$build/win64/bin/ql_wine_cco_test.exe [32]=$build/win32/bin/ql_wine_cco_test.exe)
declare -A driver_of=([64]=$build/win64/bin/admin_ui_driver.exe [32]=$build/win32/bin/admin_ui_driver.exe)
for f in "$new_msi" "${cco_of[@]}" "${client_of[@]}" "${driver_of[@]}"; do
  [ -f "$f" ] || { echo "package-test: missing $f (make package)"; exit 1; }
done

mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
work=$(dirname "$prefix")/package-test-work
rm -rf "$work" "$prefix"
mkdir -p "$work"
IFS=. read -r major minor _ <<<"$version"
if [ "$minor" -gt 0 ]; then old=$major.$((minor - 1)).0; else old=$((major - 1)).0.0; fi
# The older package is signed with a throw-away certificate: PEM files for
# x64, a PKCS#12 file with a password for x86.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=QLBalance test signing" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/sign.key" -out "$work/sign.crt" \
  >"$work/sign-cert.log" 2>&1 || { cat "$work/sign-cert.log"; exit 1; }
if [ "$arch" = x64 ]; then
  signing=(SIGN_CERT="$work/sign.crt" SIGN_KEY="$work/sign.key")
else
  openssl pkcs12 -export -inkey "$work/sign.key" -in "$work/sign.crt" -out "$work/sign.p12" \
    -passout pass:throwaway >>"$work/sign-cert.log" 2>&1 || { cat "$work/sign-cert.log"; exit 1; }
  signing=(SIGN_PKCS12="$work/sign.p12" SIGN_PASSWORD=throwaway)
fi
env "${signing[@]}" "$root/package/build-package.sh" --build "$build" --out "$work/old" \
  --test-version "$old" >"$work/old-package.log" 2>&1 || { cat "$work/old-package.log"; exit 1; }
old_msi=$work/old/QLBalance-$old-$arch.msi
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
lacks() { ! grep -F -- "$2" "$1"; }

# msiexec ARGS...: one installer run, logged to work/N.log (its path is
# left in $log). Its exit code is not trusted. A run that hangs is ended
# after 300 s, and so is the prefix's session; the checks then fail.
runs=0
msiexec() {
  runs=$((runs + 1))
  log=$work/msiexec-$runs.log
  timeout 300 $wine msiexec "$@" /l*v "$(winepath -w "$log")" >>"$wine_log" 2>&1 ||
    echo "package-test: msiexec run $runs ended with $?" >>"$wine_log"
  settle
}
settle() { timeout 120 wineserver -w || { echo "package-test: Wine still busy after 120 s; ended" >&2; wineserver -k; }; }
msi() { winepath -w "$1"; }

drive=$prefix/drive_c
pf64="$drive/Program Files/Quarlon/QLBalance"
pf32="$drive/Program Files (x86)/Quarlon/QLBalance"
[ "$arch" = x64 ] || pf32=$pf64
declare -A pf_of=([64]=$pf64 [32]=$pf32)
pf=${pf_of[$width]}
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
  $wine reg query "$2" /s /reg:"$1" 2>/dev/null | tr -d '\r' | awk '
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
  settle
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
  $wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:$width 2>/dev/null |
    tr -d '\r' | awk '/^HKEY_/ { if (name == "QLBalance") print version; name = version = "" }
      $1 == "DisplayName" { name = $3 } $1 == "DisplayVersion" { version = $3 }
      END { if (name == "QLBalance") print version }'
}
width_of() { x86_64-w64-mingw32-objdump -f "$1" 2>/dev/null | sed -n 's/.*file format //p'; }
value() {  # VIEW KEY NAME ("(Default)" for the default value)
  $wine reg query "$2" /reg:"$1" 2>/dev/null | tr -d '\r' |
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
profile() {  # VIEW KEYNAME, with the date of creation as DATE, without the package's mark
  reg "$1" "$scale\\$2" | sed 's|created on [0-9][0-9/.-]*[0-9]\.$|created on DATE.|' |
    grep -v '^[^|]*|QLBalanceSetup|' || true
}
arp() {  # NAME: the value of the installed product's Add/Remove Programs entry
  local key
  key=$($wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:$width 2>/dev/null |
    tr -d '\r' | awk '/^HKEY_/ { key = $0 } $1 == "DisplayName" && $3 == "QLBalance" { print key }')
  [ -z "$key" ] || value $width "$key" "$1"
}

t0=$(date +%s)
WINEARCH=$winearch $wine wineboot -i >>"$wine_log" 2>&1
settle
echo "package-test: new $winearch Wine prefix in $(($(date +%s) - t0)) s"
# A profile the customer made by hand: no package may touch it.
$wine reg add "$scale\\manual" /ve /d $progid /f /reg:$width >>"$wine_log" 2>&1
$wine reg add "$scale\\manual" /v SerialPort /d COM2 /f /reg:$width >>"$wine_log" 2>&1
settle
manual=$(reg $width "$scale\\manual")
# A provider entry without a log file (another program made it): the
# package adds the default there.
$wine reg add "$provider" /v LogVerbosity /d 0 /f /reg:32 >>"$wine_log" 2>&1
settle
clean=$(snapshot)

# The x86 package's own custom action is 32-bit code, which runs before
# the refusal: on a machine without 32-bit programs that step belongs to the
# half not run (check-msi.sh checks the refusal's launch condition).
if [ "$arch" = x64 ] && [ -n "$no32" ]; then
  echo "package-test: not run: the x86 package refused on 64-bit Windows (its custom action is 32-bit code)"
elif [ "$arch" = x64 ]; then
  group "the x86 package is refused on 64-bit Windows and changes nothing"
  msiexec /i "$(msi "$build/package/QLBalance-$version-x86.msi")" /qn DEVICE=front1
  check "refused in its own words" contains "$log" "This package is for 32-bit Windows"
  check "not logged as a refused property" lacks "$log" "QLBalanceSetup: refused:"
  check "machine unchanged" same "$(snapshot)" "$clean"
fi

if [ "$arch" = x86 ]; then
  group "the x64 package is refused on 32-bit Windows and changes nothing"
  x64_msi=$build/package/QLBalance-$version-x64.msi
  runs=$((runs + 1))
  # Refused before the package is read further, so before any logging: the
  # installer's own error, 1633 (ERROR_INSTALL_PLATFORM_UNSUPPORTED, "This
  # installation package is not supported by this processor type"), is the
  # message, and Wine passes on only its low byte.
  rc=0
  timeout 300 wine32 msiexec /i "$(msi "$x64_msi")" /qn DEVICE=front1 >>"$wine_log" 2>&1 || rc=$?
  settle
  check "msiexec answers 1633, not supported by this processor type (exit $rc)" same "$rc" $((1633 & 255))
  check "machine unchanged" same "$(snapshot)" "$clean"
fi

group "refused properties fail the install, logged, and change nothing"
long=$(printf 'd%.0s' $(seq 100))
refused=(
  "backslash in DEVICE|DEVICE=front\\1|DEVICE is not a valid device name"
  "DEVICE of 100 characters|DEVICE=$long|DEVICE is not a valid device name"
  "PORT COM257|DEVICE=front1 PORT=COM257|PORT must be one of COM1 to COM256"
  "PORT com12|DEVICE=front1 PORT=com12|PORT must be one of COM1 to COM256"
  "PORT COM0|DEVICE=front1 PORT=COM0|PORT must be one of COM1"
  "PORT LPT1|DEVICE=front1 PORT=LPT1|PORT must be one of COM1"
  "BAUD 38400|DEVICE=front1 BAUD=38400|BAUD must be one of"
  "PARITY Mark|DEVICE=front1 PARITY=Mark|PARITY must be one of"
  "UPOS 1.15|DEVICE=front1 UPOS=1.15|UPOS must be 1.6 or 1.14"
)
for case in "${refused[@]}"; do
  IFS='|' read -r name props reason <<<"$case"
  # shellcheck disable=SC2086 # the properties are words
  msiexec /i "$(msi "$new_msi")" /qn $props
  check "$name: reason logged" contains "$log" "refused: $reason"
  check "$name: machine unchanged" same "$(snapshot)" "$clean"
done

group "silent install with DEVICE"
msiexec /i "$(msi "$new_msi")" /qn DEVICE=Front1 PORT=COM5 BAUD=19200 DATABITS=8 PARITY=none
check "installed version $version" same "$(installed_version)" "$version"
declare -A format_of=([64]=pei-x86-64 [32]=pei-i386) arch_of=([64]=x64 [32]=x86)
for w in $widths; do
  check "${arch_of[$w]} DLL" same "$(width_of "${pf_of[$w]}/QLBalanceSvc.dll")" "${format_of[$w]}"
  check "${arch_of[$w]} tool" same "$(width_of "${pf_of[$w]}/QLBalanceTool.exe")" "${format_of[$w]}"
  check "${arch_of[$w]} console program beside it" \
    same "$(width_of "${pf_of[$w]}/qlbalance.exe")" "${format_of[$w]}"
done
check "no other program folder" same "$(cd "$drive" && find . -maxdepth 2 -ipath '*/quarlon' | sort)" \
  "$(for w in $widths; do echo ".${pf_of[$w]#"$drive"}"; done | sed 's|/QLBalance$||' | sort -u)"
shortcuts=$(cd "$drive" && find . -iname 'QLBalanceTool*.lnk' -printf '%f\n' | sort)
check "a shortcut for each width" same "$shortcuts" \
  "$(for w in $widths; do echo "QLBalanceTool ($w-bit).lnk"; done | sort)"
want=$(expected_profile front1 COM5 19200 8 None)
declare -A want_of=([64]=$want [32]=$want)
for v in $views; do
  check "profile front1 in the $v-bit view (key in small letters, settings as given)" \
    same "$(profile $v front1)" "$want"
  check "provider entry in the $v-bit view" same "$(value $v "$provider" LogFile)" 'c:\OposAdmin.log'
  check "front1 carries the package's mark in the $v-bit view" test -n "$(value $v "$scale\\front1" QLBalanceSetup)"
  check "front1 without UPOS has no UposVersion in the $v-bit view" \
    same "$(reg $v "$scale\\front1" | grep -c '^[^|]*|UposVersion|')" 0
done
check "the provider entry's other value kept" same "$(value 32 "$provider" LogVerbosity)" 0
check "the hand-made profile untouched" same "$(reg $width "$scale\\manual")" "$manual"
check "Add/Remove Programs: install location" same "$(arp InstallLocation)" "$(winepath -w "$pf")\\"
check "Add/Remove Programs: publisher" same "$(arp Publisher)" Quarlon
check "Add/Remove Programs: help link" same "$(arp HelpLink)" https://www.quarlon.com/support
# Wine's installer writes no DisplayIcon; check-msi.sh checks ARPPRODUCTICON.

group "COM registration: the ${width}-bit view as the $arch DLL writes it"
by_package=$(com_keys $width)
dll=$(winepath -w "$pf/QLBalanceSvc.dll")
check "${width}-bit view registers the $arch DLL" same \
  "$(value $width "HKCR\\CLSID\\$clsid\\InprocServer32" '(Default)')" "$dll"
$wine regsvr32 /s /u "$dll" >>"$wine_log" 2>&1
left=$(com_keys $width)
# On 64-bit Windows both views share the type library's key: the x86 DLL's
# entry and the library's own values stay.
if [ "$arch" = x64 ]; then
  left=$(grep -v '^HKEY_CLASSES_ROOT\\TypeLib\\[^|]*\\1\.0\(\\0\\win32\|\\FLAGS\|\\HELPDIR\)\?|' <<<"$left" || true)
fi
check "DllUnregisterServer removes what the package wrote for the $arch DLL" same "$left" ""
$wine regsvr32 /s "$dll" >>"$wine_log" 2>&1
check "DllRegisterServer writes the package's values" same "$(com_keys $width)" "$by_package"
if [ "$arch" = x64 ]; then
group "COM registration: the 32-bit view for the x86 DLL"
dll32='C:\Program Files (x86)\Quarlon\QLBalance\QLBalanceSvc.dll'
x86class=$(awk -F'|' -v dll="$dll32" 'BEGIN { OFS = "|" } $1 ~ /InprocServer32$/ && $2 == "(Default)" { $3 = dll } { print }' <<<"$by_package" | sort)
check "32-bit view: the class for the x86 DLL, the rest as in the 64-bit view" same \
  "$(com_keys 32)" "$x86class"
check "the type library's 32-bit entry names the x86 DLL" same \
  "$(value 32 "HKCR\\TypeLib\\$libid\\1.0\\0\\win32" '(Default)')" "$dll32"
fi

touch "$prefix/.ql-prefix-ready"
# in_prefix WIDTH NAME SETUP PROGRAM ARGS...: one test program of WIDTH in
# the prefix (run-wine-test.sh), its output kept in work/NAME.log, one check.
# COMS (default "5"): the simulator's port, then further names for it.
in_prefix() {
  local w=$1 name=$2 setup=$3 com_args=() n
  shift 3
  for n in ${COMS:-5}; do com_args+=(--com "$n"); done
  if QLBALANCE_NO_DIALOGS=1 "$root/tests/wine/run-wine-test.sh" --prefix "$prefix" \
    --sim-dir "$build/native/bin" "${com_args[@]}" --width "$w" --winearch $winearch --setup "$setup" \
    -- "$@" >"$work/$name.log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name:"
    tail -n 30 "$work/$name.log"
  fi
  grep -E '^run-wine-test: .* took' "$work/$name.log" || true
}

# cco_setup W: the standard control object of width W registered in the
# prefix, copied there first because the fixture may sit on a read-only tree.
cco_setup() {
  local ocx=C:\\opos$1\\OPOSScale.ocx
  echo "mkdir -p '$drive/opos$1' && cp -f '${cco_of[$1]}' '$drive/opos$1/OPOSScale.ocx' && chmod u+w '$drive/opos$1/OPOSScale.ocx' && wine$1 regsvr32 /s '$ocx'"
}

group "a point-of-sale client of each width on OPOS.Scale opens the installed profile from its view"
for w in $run_widths; do
  in_prefix $w "cco-$w" "$(cco_setup $w)" "${client_of[$w]}" --device front1
done

if [ "$arch" = x64 ]; then
  group "the tool of each width edits the profile in its own registry view only"
  for edit in "32 1200" "64 2400"; do
    read -r w baud <<<"$edit"
    [[ " $run_widths " == *" $w "* ]] || continue
    in_prefix $w "tool-$w" "" "${driver_of[$w]}" --tool "$(winepath -w "${pf_of[$w]}/QLBalanceTool.exe")" \
      --edit front1 --baud $baud
    want_of[$w]=$(expected_profile front1 COM5 $baud 8 None)
    for v in $views; do
      check "after the $w-bit tool: profile front1 in the $v-bit view" same "$(profile $v front1)" "${want_of[$v]}"
    done
  done
fi

group "repair restores a deleted DLL, leaves a changed log file setting"
before=$(md5sum <"$pf/QLBalanceSvc.dll")
custom_log='c:\lane\scale.log'
for v in $views; do $wine reg add "$provider" /v LogFile /d "$custom_log" /f /reg:$v >>"$wine_log" 2>&1; done
rm -f "$pf/QLBalanceSvc.dll"
# Wine's msiexec /f takes no package path; this is the same repair.
msiexec /i "$(msi "$new_msi")" /qn REINSTALL=ALL REINSTALLMODE=omus
check "$arch DLL back, the same file" same "$(md5sum <"$pf/QLBalanceSvc.dll" 2>/dev/null)" "$before"
check "no values written to the class key itself" same \
  "$(reg $width "$scale" | grep -v '^[^|]*\\Scale\\')" ""
for v in $views; do
  check "the changed log file setting kept in the $v-bit view" same "$(value $v "$provider" LogFile)" "$custom_log"
done

group "uninstall removes the product, keeps the configuration"
msiexec /x "$(msi "$new_msi")" /qn
for v in $views; do
  check "no COM keys in the $v-bit view" same "$(com_keys $v)" ""
  check "profile front1 kept in the $v-bit view" same "$(profile $v front1)" "${want_of[$v]}"
  check "log file setting kept in the $v-bit view" same "$(value $v "$provider" LogFile)" "$custom_log"
done
check "no files, folders or shortcuts" same \
  "$(cd "$drive" && find . -ipath '*quarlon*' -o -iname 'QLBalanceTool*.lnk')" ""
check "no product registered" same "$(installed_version)" ""

group "upgrade from $old keeps the profile; the older one over the newer is refused"
msiexec /i "$(msi "$old_msi")" /qn DEVICE=back2
check "version $old installed" same "$(installed_version)" "$old"
for f in "$old_msi" "$pf/QLBalanceSvc.dll" "$pf/QLBalanceTool.exe"; do
  check "$(basename "$f") of the signed package: signature verifies" \
    osslsigncode verify -CAfile "$work/sign.crt" -in "$f"
done
check "profile back2 with the defaults" same "$(profile $width back2)" "$(expected_profile back2 COM1 9600 7 Even)"
$wine reg add "$scale\\back2" /v Initial_MaximumWeight /d 30000 /f /reg:$width >>"$wine_log" 2>&1
# UPOS, as PORT, only says how a profile made with DEVICE is made.
msiexec /i "$(msi "$new_msi")" /qn UPOS=1.14
check "one product, version $version" same "$(installed_version)" "$version"
check "$arch DLL present after the upgrade" test -f "$pf/QLBalanceSvc.dll"
check "profile back2 kept, with the customer's change" same \
  "$(value $width "$scale\\back2" Initial_MaximumWeight)" 30000
check "UPOS without DEVICE: back2 gets no UposVersion" same \
  "$(reg $width "$scale\\back2" | grep -c '^[^|]*|UposVersion|')" 0
msiexec /i "$(msi "$old_msi")" /qn
check "downgrade refused with its message" contains "$log" "A newer version of QLBalance is already installed"
check "downgrade not logged as a refused property" lacks "$log" "QLBalanceSetup: refused:"
check "still version $version" same "$(installed_version)" "$version"
msiexec /i "$(msi "$new_msi")" /qn DEVICE=lane3 PORT=COM12 DATABITS=8 PARITY=None
for v in $views; do
  check "a second install with a new DEVICE creates it in the $v-bit view" same \
    "$(profile $v lane3)" "$(expected_profile lane3 COM12 9600 8 None)"
done
group "a point-of-sale client of each width reads the scale on COM12 through the installed profile"
for w in $run_widths; do
  COMS="5 12" in_prefix $w "cco-com12-$w" "$(cco_setup $w)" "${client_of[$w]}" --device lane3
done

group "an install with DEVICE and UPOS=1.14 creates a UnifiedPOS 1.14 profile"
# 8 bits without parity: under Wine a second claim of a profile with 7 bits
# and even parity fails (SetCommState: invalid parameter), whatever its face.
msiexec /i "$(msi "$new_msi")" /qn DEVICE=lane4 PORT=COM5 DATABITS=8 PARITY=None UPOS=1.14
want=$({
  expected_profile lane4 COM5 9600 8 None
  echo "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\lane4|UposVersion|1.14"
} | sort)
for v in $views; do
  check "profile lane4 with UposVersion 1.14 in the $v-bit view" same "$(profile $v lane4)" "$want"
done
for w in $run_widths; do
  in_prefix $w "cco-live-$w" "$(cco_setup $w)" "${client_of[$w]}" --device lane4 --live
done
check "still one product, version $version" same "$(installed_version)" "$version"

group "uninstall with REMOVEPROFILES=1 removes the profiles the packages created and still hold"
# The customer removed front1 with the tool and made it again by hand.
$wine reg delete "$scale\\front1" /f /reg:$width >>"$wine_log" 2>&1
$wine reg add "$scale\\front1" /ve /d $progid /f /reg:$width >>"$wine_log" 2>&1
$wine reg add "$scale\\front1" /v SerialPort /d COM7 /f /reg:$width >>"$wine_log" 2>&1
msiexec /x "$(msi "$new_msi")" /qn REMOVEPROFILES=1
check "front1 made again by hand kept" same "$(value $width "$scale\\front1" SerialPort)" COM7
for v in $views; do
  gone='back2\|lane3\|lane4'
  [ "$v" = "$width" ] || gone="$gone\\|front1"
  check "the package's profiles gone from the $v-bit view" same \
    "$(reg $v "$scale" | grep -ci "Scale\\\\\\($gone\\)|")" 0
  check "log file setting kept in the $v-bit view" same "$(value $v "$provider" LogFile)" "$custom_log"
done
check "the hand-made profile kept" same "$(value $width "$scale\\manual" SerialPort)" COM2
# The installer keeps its record of the permanent components that hold
# the configuration (their values name OLEforRetail keys). The statistics
# that the 1.14 clients counted are the device's, kept as its profile is.
record='^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Installer\\\\UserData\\\\S-1-5-18\\\\Components\\\\[0-9A-F]*\]$'
statistics='^\./ProgramData/Quarlon\(/QLBalance\(/Statistics\(/.*\)\?\)\?\)\?$'
check "nothing left but the OPOS configuration and the statistics" same \
  "$(snapshot | grep -v -i 'OLEforRetail' | grep -v "$record" | grep -v "$statistics")" \
  "$(grep -v -i 'OLEforRetail' <<<"$clean")"

echo "package-test: took $(($(date +%s) - t0)) s"
[ -z "$no32" ] || echo "package-test: the 64-bit half ran; the 32-bit half was not run: $no32"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
