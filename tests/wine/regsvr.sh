#!/usr/bin/env bash
# Registration steps for a COM server under Wine (WINEPREFIX set), with the
# regsvr32 of QL_WINE_WIDTH (64 or 32, default 64), which must be the DLL's:
#   regsvr.sh register DLL   registers DLL, after undoing any earlier
#                            registration, so a stale one cannot hide a fault
#   regsvr.sh cycle DLL      registers DLL and unregisters it again
set -eu
PATH=$(cd "$(dirname "$0")" && pwd)/bin:$PATH
wine=wine${QL_WINE_WIDTH:-64}
mode=$1
dll=$(winepath -w "$2")
$wine regsvr32 /s /u "$dll" || true
$wine regsvr32 /s "$dll"
if [ "$mode" = cycle ]; then $wine regsvr32 /s /u "$dll"; fi
