#!/usr/bin/env bash
# Runs qlbalance-demo from the given bin directory in a scratch registry and
# COM directory, so the user's own profiles and links are never touched.
set -euo pipefail
bin="${1:-build/native/bin}"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/qlbalance-demo.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export QLBALANCE_REGISTRY="$scratch/registry.reg"
export QLBALANCE_COMDIR="$scratch/com"
export QLBALANCE_NO_DIALOGS=1
# The service object's records of boxes nobody sees stay in the scratch folder too.
export XDG_STATE_HOME="$scratch/state"
"$bin/qlbalance-demo" --sim "$bin/qlscale-sim"
