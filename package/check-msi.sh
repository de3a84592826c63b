#!/usr/bin/env bash
# Checks a built package the way the installer's validation would:
#
#   check-msi.sh MSI x64|x86
#
# Every component has a GUID and a key path and belongs to a feature; no
# file is in two components; the components of 64-bit files and registry
# views are marked 64-bit exactly in the x64 package (and none in the x86
# one), whose summary names the platform; every registry row and file
# belongs to a component of the package. What only Windows would show: each
# platform has its own UpgradeCode and the x86 package refuses 64-bit
# Windows; the shortcuts are not advertised (so starting the tool never
# repairs) and carry the tool's icon; no component writes the customer's
# configuration (OLEforRetail), which only the deferred custom action
# creates where it is missing, never on a repair, and whose rollback action
# runs before it (so a failed install takes back the profile it made); the
# console program qlbalance.exe lies beside each tool; Add/Remove Programs
# gets an icon and a help link, and repair stays offered; the properties of
# a silent install are secure. Prints each failure; exit code 1 when there
# is one.
set -eu

usage() { sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; }
case ${1:-} in --help|-h) usage; exit 0 ;; esac
[ $# -eq 2 ] || { usage >&2; exit 2; }
msi=$1 arch=$2
case $arch in x64) template='x64;1033' ;; x86) template='Intel;1033' ;; *) usage >&2; exit 2 ;; esac

# msiinfo export writes a table's binary streams (Icon) into the current
# folder: it runs in a scratch one.
msi=$(cd "$(dirname "$msi")" && pwd)/$(basename "$msi")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

failures=0
fail() { echo "check-msi: $(basename "$msi"): $*"; failures=$((failures + 1)); }
# Rows with fields split by \037: empty fields survive "read".
rows() { msiinfo export "$msi" "$1" | tail -n +4 | tr -d '\r' | tr '\t' '\037'; }

summary=$(msiinfo suminfo "$msi")
grep -qx "Template: $template" <<<"$summary" || fail "summary template is not $template"

components=$(rows Component)
features=$(rows FeatureComponents | cut -d$'\037' -f2 | sort -u)
files=$(rows File)
[ -n "$components" ] || fail "no components"
while IFS=$'\037' read -r id guid dir attributes _ keypath; do
  [[ $guid =~ ^\{[0-9A-F-]{36}\}$ ]] || fail "component $id has no GUID"
  [ -n "$keypath" ] || fail "component $id has no key path"
  grep -qx "$id" <<<"$features" || fail "component $id is in no feature"
  bit64=$(( attributes & 256 ))
  # Components in the 64-bit program folder or named for the 64-bit
  # registry view are 64-bit, all others 32-bit.
  want=0
  case $dir:$id in INSTALLFOLDER64:* | *:*64) want=256 ;; esac
  [ "$arch" = x64 ] || want=0
  [ "$bit64" = "$want" ] || fail "component $id: 64-bit flag $bit64, expected $want"
  if [ "$arch" = x86 ] && [ "$dir" = INSTALLFOLDER64 ]; then fail "component $id in a 64-bit folder"; fi
done <<<"$components"
[ "$(cut -d$'\037' -f2 <<<"$components" | sort | uniq -d)" = "" ] || fail "two components share a GUID"

component_ids=$(cut -d$'\037' -f1 <<<"$components")
# A file in two components: the same name in the same folder twice.
dupes=$(while IFS=$'\037' read -r _ component name _; do
  dir=$(awk -F'\037' -v c="$component" '$1 == c { print $3 }' <<<"$components")
  echo "$dir/${name#*|}"
done <<<"$files" | sort | uniq -d)
[ -z "$dupes" ] || fail "files in two components: $dupes"
for table in File Registry; do
  while IFS=$'\037' read -r -a row; do
    case $table in File) c=${row[1]} ;; Registry) c=${row[5]} ;; esac
    grep -qx "$c" <<<"$component_ids" || fail "$table row ${row[0]} names no component ($c)"
  done < <(rows $table)
done
# The 32-bit package holds no 64-bit file.
if [ "$arch" = x86 ] && grep -q 'win64' <(rows Registry); then fail "64-bit registration in the x86 package"; fi


property() { rows Property | awk -F'\037' -v p="$1" '$1 == p { print $2 }'; }
declare -A upgrade_code=([x64]='{4752228B-88CD-41F4-AAD5-53B6B5C3E2C0}' [x86]='{6C6E129B-DF29-4045-8048-C433EE578BE4}')
[ "$(property UpgradeCode)" = "${upgrade_code[$arch]}" ] ||
  fail "UpgradeCode $(property UpgradeCode), expected ${upgrade_code[$arch]} (one per platform)"
launch=$(rows LaunchCondition | cut -d$'\037' -f1)
if [ "$arch" = x86 ]; then
  grep -qx 'Installed OR NOT VersionNT64' <<<"$launch" || fail "no launch condition refusing 64-bit Windows"
elif grep -q VersionNT64 <<<"$launch"; then
  fail "the x64 package refuses 64-bit Windows"
fi
icons=$(rows Icon | cut -d$'\037' -f1)
shortcuts=$(rows Shortcut)
[ -n "$shortcuts" ] || fail "no shortcuts"
while IFS=$'\037' read -r id _ _ _ target _ _ _ icon _; do
  [[ $target == '[#'*']' ]] || fail "shortcut $id is advertised (target $target)"
  [ -n "$icon" ] && grep -qxF "$icon" <<<"$icons" || fail "shortcut $id has no icon"
done <<<"$shortcuts"
if rows Registry | cut -d$'\037' -f3 | grep -qi '^SOFTWARE\\OLEforRetail'; then
  fail "a component writes the OPOS configuration (a repair would rewrite it)"
fi
configure=$(rows CustomAction | awk -F'\037' '$1 == "QLWriteConfiguration" { print $2 }')
# Deferred (1024) in the system's context (2048), from the Binary table (1).
[ -n "$configure" ] && [ $((configure & 3073)) = 3073 ] || fail "QLWriteConfiguration is not a deferred system action"
grep -qx $'QLWriteConfiguration\037QLWriteConfiguration AND NOT (REMOVE="ALL")\037[0-9]*' \
  <(rows InstallExecuteSequence) || fail "QLWriteConfiguration is not run only when asked to"
rollback=$(rows CustomAction | awk -F'\037' '$1 == "QLRollbackConfiguration" { print $2 }')
# Rollback (256) in the script (1024), system context (2048), from the Binary table (1).
[ -n "$rollback" ] && [ $((rollback & 3329)) = 3329 ] ||
  fail "QLRollbackConfiguration is not a rollback action in the system's context"
sequence() { rows InstallExecuteSequence | awk -F'\037' -v a="$1" '$1 == a { print $3 }'; }
grep -qx $'QLRollbackConfiguration\037QLRollbackConfiguration AND NOT (REMOVE="ALL")\037[0-9]*' \
  <(rows InstallExecuteSequence) || fail "QLRollbackConfiguration is not run with the write"
[ -n "$(sequence QLRollbackConfiguration)" ] && [ -n "$(sequence QLWriteConfiguration)" ] &&
  [ "$(sequence QLRollbackConfiguration)" -lt "$(sequence QLWriteConfiguration)" ] ||
  fail "QLRollbackConfiguration is not scheduled before QLWriteConfiguration"
# The older product is removed before this one is installed: removed after
# it, Wine takes the new product's upgrade registration with the old one.
[ -n "$(sequence RemoveExistingProducts)" ] &&
  [ "$(sequence RemoveExistingProducts)" -gt "$(sequence InstallValidate)" ] &&
  [ "$(sequence RemoveExistingProducts)" -lt "$(sequence InstallInitialize)" ] ||
  fail "RemoveExistingProducts is not between InstallValidate and InstallInitialize"
# The console program beside each width's tool.
folder_of() {
  local component
  component=$(awk -F'\037' -v f="$1" '$1 == f { print $2 }' <<<"$files")
  awk -F'\037' -v c="$component" '$1 == c { print $3 }' <<<"$components"
}
widths=32
[ "$arch" = x86 ] || widths="64 32"
for w in $widths; do
  name=$(awk -F'\037' -v f="ConsoleExe$w" '$1 == f { print $3 }' <<<"$files")
  [ "${name#*|}" = qlbalance.exe ] || fail "no qlbalance.exe (ConsoleExe$w)"
  [ -n "$(folder_of "ToolExe$w")" ] && [ "$(folder_of "ConsoleExe$w")" = "$(folder_of "ToolExe$w")" ] ||
    fail "qlbalance.exe ($w-bit) is not beside the tool"
done
[ -n "$(property ARPHELPLINK)" ] || fail "no help link for Add/Remove Programs"
grep -qxF "$(property ARPPRODUCTICON)" <<<"$icons" || fail "no icon for Add/Remove Programs"
[ "$(property Manufacturer)" = Quarlon ] || fail "publisher is not Quarlon"
[ -z "$(property ARPNOREPAIR)" ] || fail "repair is not offered"
# A managed install hands the custom actions only the secure properties.
secure=";$(property SecureCustomProperties);"
for p in DEVICE PORT BAUD DATABITS PARITY UPOS REMOVEPROFILES; do
  [[ $secure == *";$p;"* ]] || fail "$p is not in SecureCustomProperties"
done

[ "$failures" -eq 0 ] || exit 1
echo "check-msi: $(basename "$msi"): $(wc -l <<<"$components") components checked"
