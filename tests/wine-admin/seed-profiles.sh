#!/usr/bin/env bash
# The registry the administrator's UI test starts from: no provider entry,
# two profiles, and a key without a programmatic identifier that must not be
# listed. frontscale holds values as an installer may find them in the
# field, which no list item stands for or which read otherwise than the
# editor writes them; backscale shows other items in every list. Runs with
# WINEPREFIX set, in the registry view of QL_WINE_WIDTH (64 or 32, default
# 64), the one the tool of that width edits.
set -eu
PATH=$(cd "$(dirname "$0")" && pwd)/../wine/bin:$PATH
w=${QL_WINE_WIDTH:-64}
reg() { "wine$w" reg "$@" /reg:$w; }
class='HKLM\SOFTWARE\OLEforRetail\ServiceOPOS\Scale'
reg delete "$class" /f || true
reg delete 'HKLM\SOFTWARE\OLEforRetail\ServiceInfo' /f || true
for p in frontscale backscale; do
  reg add "$class\\$p" /ve /d QLBalanceSvc.clsQLSCL /f
done
add() { reg add "$class\\$1" /v "$2" /d "$3" /f; }
add frontscale SerialPort com3
add frontscale BaudRate 38400
add frontscale Parity Space
add frontscale Initial_WeightUnits Stones
add frontscale Initial_CapDisplay yes
add backscale SerialPort COM2
add backscale BaudRate 1200
add backscale DataBits 8
add backscale Parity Even
add backscale Initial_WeightUnits Grams
add backscale Initial_CapDisplay YES
reg add "$class\\stray" /v ModelNumber /d RXT-41 /f
