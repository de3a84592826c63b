#!/usr/bin/env bash
# Turns on the heap's free and tail checks for the named programs (runs with
# WINEPREFIX set): freed blocks are overwritten, so that code still using one
# faults instead of carrying on with stale values.
#   heap-check.sh PROGRAM.exe...
set -eu
ifeo='HKLM\Software\Microsoft\Windows NT\CurrentVersion\Image File Execution Options'
for program in "$@"; do
  # FLG_HEAP_ENABLE_TAIL_CHECK | FLG_HEAP_ENABLE_FREE_CHECK | FLG_HEAP_VALIDATE_PARAMETERS
  wine reg add "$ifeo\\$(basename "$program")" /v GlobalFlag /t REG_DWORD /d 0x70 /f
done
