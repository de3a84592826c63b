#!/usr/bin/env bash
# Builds the Windows Installer packages from the Windows builds:
#
#   build-package.sh [--build DIR] [--out DIR] [--test-version X.Y.Z]
#
# DIR (default build) holds the trees native, win64 and win32. Writes to
# --out (default DIR/package):
#   QLBalance-VERSION-x64.msi  both service objects and both tools
#   QLBalance-VERSION-x86.msi  the x86 service object and tool
#   QLBalance-VERSION-debug/   the debug information of the shipped
#                              binaries (x64/, x86/), which ship stripped
# VERSION is the service object's version from the builds' version header.
# --test-version stamps another product version on the same binaries; it
# exists for the upgrade test and its packages are never shipped.
# Fails when a binary imports anything but Windows system DLLs or a package
# fails the checks of check-msi.sh.
#
# Signing (Authenticode, with Debian's osslsigncode): every shipped binary
# and both packages, when the environment names a certificate, never the
# repository: SIGN_CERT and SIGN_KEY (PEM files), or SIGN_PKCS12 (a PKCS#12
# file); SIGN_PASSWORD, when set, unlocks the key (passed to osslsigncode
# through a private file, never on a command line); SIGN_TIMESTAMP_URL, when
# set, has each signature timestamped there. Without a certificate the
# packages are built unsigned, and the build says so.
# QL_HELP_LINK: the support address that Add/Remove Programs shows.
set -eu

usage() { sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; }

build=build out="" test_version=""
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --test-version) test_version=$2; shift 2 ;;
    --help|-h) usage; exit 0 ;;
    *) echo "build-package: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${out:-$build/package}

die() { echo "build-package: $*" >&2; exit 1; }

version_of() {  # TREE [SVC|TOOL]
  sed -n "s/^#define QL_${2:-SVC}_VERSION_TEXT \"\\(.*\\)\"\$/\\1/p" "$1/generated/version/QLVersion.h"
}
version=$(version_of "$build/win64")
# The files' own versions, which the installer compares on repair and upgrade.
svc_file_version=$version.0 tool_file_version=$(version_of "$build/win64" TOOL).0
[ -n "$version" ] || die "no version header in $build/win64 (build the win64 preset)"
[ "$(version_of "$build/win32")" = "$version" ] ||
  die "the win32 build has another version than the win64 build ($version)"
if [ -n "$test_version" ]; then
  [[ $test_version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "--test-version: X.Y.Z"
  version=$test_version
fi
generator=$build/native/bin/ql-package-wxs
[ -x "$generator" ] || die "no $generator (build the native preset)"

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$out/work
rm -rf "$work" "$out/QLBalance-$version-debug"
mkdir -p "$work/gen"
# A signing password never outlives the build, whatever ends it.
trap 'rm -f "$work/sign-pass"' EXIT

# Only Windows' own DLLs: the binaries are linked statically.
allowed='^(kernel32|user32|gdi32|advapi32|ole32|oleaut32|version|comctl32|comdlg32|shell32|msvcrt|msi)\.dll$'

# stage WIDTH TREE: stripped binaries into work/WIDTH, their debug
# information into the debug folder, each stripped file linked to its own.
stage() {
  local width=$1 tree=$2 tool=$3 file name
  local bin=$work/$width debug=$out/QLBalance-$version-debug/$width
  mkdir -p "$bin" "$debug"
  for file in QLBalanceSvc.dll QLBalanceTool.exe qlbalance.exe QLBalanceSetup.dll; do
    [ -f "$tree/bin/$file" ] || die "no $tree/bin/$file (build that preset)"
    "$tool-objcopy" --only-keep-debug "$tree/bin/$file" "$debug/$file.debug"
    "$tool-strip" --strip-all -o "$bin/$file" "$tree/bin/$file"
    (cd "$debug" && "$tool-objcopy" --add-gnu-debuglink="$file.debug" "$bin/$file")
    for name in $("$tool-objdump" -p "$bin/$file" | sed -n 's/^\tDLL Name: //p'); do
      [[ ${name,,} =~ $allowed ]] || die "$width/$file imports $name, not a Windows system DLL"
    done
  done
}
stage x64 "$build/win64" x86_64-w64-mingw32
stage x86 "$build/win32" i686-w64-mingw32

signing=()
if [ -n "${SIGN_PKCS12:-}" ]; then
  [ -f "$SIGN_PKCS12" ] || die "SIGN_PKCS12: no file $SIGN_PKCS12"
  signing=(-pkcs12 "$SIGN_PKCS12")
elif [ -n "${SIGN_CERT:-}${SIGN_KEY:-}" ]; then
  [ -f "${SIGN_CERT:-}" ] && [ -f "${SIGN_KEY:-}" ] || die "SIGN_CERT and SIGN_KEY: both must name files"
  signing=(-certs "$SIGN_CERT" -key "$SIGN_KEY")
fi
if [ ${#signing[@]} -gt 0 ]; then
  command -v osslsigncode >/dev/null || die "osslsigncode is missing (Debian package osslsigncode)"
  if [ -n "${SIGN_PASSWORD:-}" ]; then
    (umask 077 && printf '%s' "$SIGN_PASSWORD" >"$work/sign-pass")
    signing+=(-readpass "$work/sign-pass")
  fi
  [ -z "${SIGN_TIMESTAMP_URL:-}" ] || signing+=(-ts "$SIGN_TIMESTAMP_URL")
  signing+=(-h sha256 -n QLBalance)
fi
# sign FILE: in place, when there is a certificate.
sign() {
  [ ${#signing[@]} -gt 0 ] || return 0
  osslsigncode sign "${signing[@]}" -in "$1" -out "$1.signed" >"$work/sign.log" 2>&1 ||
    { cat "$work/sign.log" >&2; die "signing $1 failed"; }
  mv -f "$1.signed" "$1"
}
for file in "$work"/x64/* "$work"/x86/*; do sign "$file"; done

idl=$root/service/com/QLBalanceSvc.idl
"$generator" com --idl "$idl" --file SvcDll64 --dir-property QL_MODULEDIR64 --win win64 >"$work/gen/com-win64.wxi"
"$generator" com --idl "$idl" --file SvcDll32 --dir-property QL_MODULEDIR32 --win win32 >"$work/gen/com-win32.wxi"
"$generator" com --idl "$idl" --file SvcDll32 --dir-property QL_MODULEDIR32 --win win32 \
  --library-values no >"$work/gen/com-win32-beside-win64.wxi"

# sql MSI QUERY...: what wixl cannot say.
sql() {
  local msi=$1 q
  shift
  for q in "$@"; do msibuild "$msi" -q "$q" || die "$msi: query failed: $q"; done
}

shared_code='{4752228B-88CD-41F4-AAD5-53B6B5C3E2C0}'
for arch in x64 x86; do
  msi=$out/QLBalance-$version-$arch.msi
  rm -f "$msi"
  # wixl finds sources only by paths relative to where it runs.
  (cd "$work" && wixl -a "$arch" -I gen -D Version="$version" -D Arch="$arch" -D Bin64=x64 \
    -D Bin32=x86 -D SetupDll="$arch/QLBalanceSetup.dll" \
    -D HelpLink="${QL_HELP_LINK:-https://www.quarlon.com/support}" -o "$msi" "$here/QLBalance.wxs") \
    2>"$work/wixl.log" || { cat "$work/wixl.log" >&2; die "wixl failed for $arch"; }
  for file in SvcDll64 SvcDll32 ToolExe64 ToolExe32 ConsoleExe64 ConsoleExe32; do
    v=$svc_file_version
    [[ $file != Tool* && $file != Console* ]] || v=$tool_file_version
    sql "$msi" "UPDATE \`File\` SET \`Version\` = '$v' WHERE \`File\` = '$file'"
  done
  # wixl writes a rollback action as an immediate one: in the script (1024),
  # on rollback only (256), in the system's context (2048), its failure
  # ignored (64), from the Binary table's DLL (1).
  sql "$msi" "UPDATE \`CustomAction\` SET \`Type\` = 3393 WHERE \`Action\` = 'QLRollbackConfiguration'"
  # The older product goes before this one is installed, as in every
  # earlier package: wixl moves the removal behind InstallFinalize once a
  # rollback action is in the sequence, and Wine's removal of the older
  # product then takes the upgrade code's registration of the new one with
  # it, so that an older package no longer sees it and installs beside it.
  sql "$msi" "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 1401 WHERE \`Action\` = 'RemoveExistingProducts'"
  msiinfo export "$msi" LaunchCondition | grep -q '^NOT WIX_DOWNGRADE_DETECTED' ||
    die "$msi: no downgrade condition"
  # A rebuilt package of the same version replaces the installed one
  # (version maximum inclusive, 512) instead of installing beside it.
  code=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^UpgradeCode\t//p')
  sql "$msi" \
    "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'" \
    "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$code', '$version', 513, 'WIX_UPGRADE_DETECTED')" \
    "UPDATE \`Property\` SET \`Value\` = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;DEVICE;PORT;BAUD;DATABITS;PARITY;UPOS;REMOVEPROFILES' WHERE \`Property\` = 'SecureCustomProperties'"
  # Both platforms shared the x64 code before: on 32-bit Windows, where
  # only the x86 package installs, such a product is an older x86 one.
  if [ "$arch" = x86 ]; then
    sql "$msi" "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$shared_code', '$version', 513, 'WIX_UPGRADE_DETECTED')"
  fi
  "$here/check-msi.sh" "$msi" "$arch"
  sign "$msi"
  echo "build-package: $msi ($(stat -c %s "$msi") bytes)"
done
rm -rf "$work"
if [ ${#signing[@]} -gt 0 ]; then
  echo "build-package: binaries and packages signed"
else
  echo "build-package: no certificate (SIGN_CERT and SIGN_KEY, or SIGN_PKCS12): the binaries and packages are unsigned"
fi
echo "build-package: debug information in $out/QLBalance-$version-debug"
