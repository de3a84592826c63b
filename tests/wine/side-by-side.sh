#!/usr/bin/env bash
# Runs independent test commands at the same time (the Wine suites of the
# two widths: separate trees, prefixes, simulators and displays), each
# output kept apart and shown whole, one after the other, once all have
# ended. Exit code 1 when any failed.
#   side-by-side.sh "COMMAND" "COMMAND"...
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
pids=()
for i in $(seq $#); do
  bash -c "${!i}" >"$dir/$i.out" 2>&1 &
  pids+=($!)
done
rc=0
for i in $(seq $#); do
  status=0
  wait "${pids[$((i - 1))]}" || status=$?
  echo "==== ${!i} (exit $status)"
  cat "$dir/$i.out"
  [ "$status" -eq 0 ] || rc=1
done
exit $rc
