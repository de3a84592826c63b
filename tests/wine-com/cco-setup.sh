#!/usr/bin/env bash
# Setup of the control-object test, run with WINEPREFIX set:
#
#   cco-setup.sh DLL OCX DEVICE PORT
#
# registers the service object DLL and the standard OPOS Scale control object
# OCX (copied into the prefix first: the original may sit on a read-only
# tree), and seeds the device profile DEVICE that names the service object and
# the serial port PORT (COMn) as the administrator would write it. DLL and
# OCX are of QL_WINE_WIDTH (64 or 32, default 64); the profile goes into the
# registry view of that width, where the control object looks for it.
set -eu
dll=$1 ocx=$2 device=$3 port=$4
here=$(cd "$(dirname "$0")" && pwd)
PATH=$here/../wine/bin:$PATH
w=${QL_WINE_WIDTH:-64}
wine=wine$w
[ -f "$ocx" ] || { echo "cco-setup: no control object at $ocx" >&2; exit 1; }

"$here/../wine/regsvr.sh" register "$dll"

dir=$WINEPREFIX/drive_c/opos
mkdir -p "$dir"
cp -f "$ocx" "$dir/OPOSScale.ocx"
chmod u+w "$dir/OPOSScale.ocx"
$wine regsvr32 /s 'C:\opos\OPOSScale.ocx'

key="HKLM\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\$device"
$wine reg delete "$key" /f /reg:$w >/dev/null 2>&1 || true
$wine reg add "$key" /ve /d QLBalanceSvc.clsQLSCL /f /reg:$w
add() { $wine reg add "$key" /v "$1" /d "$2" /f /reg:$w; }
add SerialPort "$port"
add BaudRate 9600
add Parity None
add DataBits 8
add Initial_MaximumWeight 30000
add Initial_WeightUnits kg
add Initial_CapDisplay NO
add Initial_CapDisplayText YES
add Initial_CapPriceCalculating NO
add Initial_CapTareWeight NO
add Initial_CapZeroScale YES
add Initial_MaxDisplayTextChars 16
