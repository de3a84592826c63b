#!/usr/bin/env bash
# Runs every libFuzzer target of a build for SECONDS each, from its committed
# seeds and the corpus it grew in earlier runs; stops at the first finding.
#   run-fuzz.sh BUILD_DIR SECONDS [TARGET...]
# New inputs go to BUILD_DIR/corpus/TARGET, findings to BUILD_DIR/findings,
# one line of figures per target to BUILD_DIR/fuzz-summary.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$build"/bin/fuzz_*; do targets+=("$(basename "$bin")"); done
fi
mkdir -p "$build/findings" "$build/logs"
summary="$build/fuzz-summary.txt"
: >"$summary"
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  seeds="$here/corpus/$name"
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  dict=()
  case $name in
    reg_file) dict=(-dict="$here/regfile.dict") ;;
    comm_settings | profile_number | control_chars | package_properties | trace_path | profile_values) ;;
    *) dict=(-dict="$here/scale.dict") ;;
  esac
  log="$build/logs/$target.log"
  if ! "$build/bin/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$target-" "${dict[@]}" \
      "$corpus" "$seeds" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "$target: FINDING (input in $build/findings/, log $log)"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  per=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  units=$(find "$corpus" -type f | wc -l)
  printf '%-24s %10s runs in %ss (%s/s), corpus %s\n' "$target" "$runs" "$seconds" "$per" \
    "$units" | tee -a "$summary"
done
