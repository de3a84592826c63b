#!/usr/bin/env bash
# Registration steps for a COM server under Wine (WINEPREFIX set):
#   regsvr.sh register DLL   registers DLL, after undoing any earlier
#                            registration, so a stale one cannot hide a fault
#   regsvr.sh cycle DLL      registers DLL and unregisters it again
set -eu
mode=$1
dll=$(winepath -w "$2")
wine regsvr32 /s /u "$dll" || true
wine regsvr32 /s "$dll"
if [ "$mode" = cycle ]; then wine regsvr32 /s /u "$dll"; fi
