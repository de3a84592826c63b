#!/usr/bin/env bash
# The registry the administrator's UI test starts from: no provider entry,
# two profiles, and a key without a programmatic identifier that must not be
# listed. frontscale holds values as an installer may find them in the
# field, which no list item stands for or which read otherwise than the
# editor writes them; backscale shows other items in every list. Runs with
# WINEPREFIX set.
set -eu
class='HKLM\SOFTWARE\OLEforRetail\ServiceOPOS\Scale'
wine reg delete "$class" /f || true
wine reg delete 'HKLM\SOFTWARE\OLEforRetail\ServiceInfo' /f || true
for p in frontscale backscale; do
  wine reg add "$class\\$p" /ve /d QLBalanceSvc.clsQLSCL /f
done
add() { wine reg add "$class\\$1" /v "$2" /d "$3" /f; }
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
wine reg add "$class\\stray" /v ModelNumber /d RXT-41 /f
