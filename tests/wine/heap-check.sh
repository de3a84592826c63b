#!/usr/bin/env bash
# Turns on the heap's free and tail checks for the named programs (runs with
# WINEPREFIX set): freed blocks are overwritten, so that code still using one
# faults instead of carrying on with stale values. The programs are of
# QL_WINE_WIDTH (64 or 32, default 64): their loader reads the options from
# the registry view of that width.
#   heap-check.sh PROGRAM.exe...
set -eu
PATH=$(cd "$(dirname "$0")" && pwd)/bin:$PATH
w=${QL_WINE_WIDTH:-64}
ifeo='HKLM\Software\Microsoft\Windows NT\CurrentVersion\Image File Execution Options'
for program in "$@"; do
  # FLG_HEAP_ENABLE_TAIL_CHECK | FLG_HEAP_ENABLE_FREE_CHECK | FLG_HEAP_VALIDATE_PARAMETERS
  wine$w reg add "$ifeo\\$(basename "$program")" /v GlobalFlag /t REG_DWORD /d 0x70 /f /reg:$w
done
