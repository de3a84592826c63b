#!/usr/bin/env bash
# The registry the administrator's UI test starts from: no provider entry,
# two profiles, and a key without a programmatic identifier that must not be
# listed. Runs with WINEPREFIX set.
set -eu
class='HKLM\SOFTWARE\OLEforRetail\ServiceOPOS\Scale'
wine reg delete "$class" /f || true
wine reg delete 'HKLM\SOFTWARE\OLEforRetail\ServiceInfo' /f || true
for p in frontscale backscale; do
  wine reg add "$class\\$p" /ve /d QLBalanceSvc.clsQLSCL /f
done
wine reg add "$class\\stray" /v ModelNumber /d RXT-41 /f
