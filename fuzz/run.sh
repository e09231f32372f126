#!/usr/bin/env bash
# Runs each fuzz target for the given number of seconds (default 60), starting from the committed
# seeds and the dictionary; new inputs go to a scratch corpus, never into the repository.
# Build first: cmake --preset fuzz && cmake --build --preset fuzz
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in parser merge; do
  mkdir -p "$scratch/$target"
  echo "fuzz_$target: $seconds s"
  status=0
  "$root/build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
    -rss_limit_mb=2048 -dict="$root/fuzz/edits.dict" -print_final_stats=1 \
    -artifact_prefix="$scratch/" "$scratch/$target" "$root/fuzz/corpus/$target" \
    >"$scratch/$target.log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done)' "$scratch/$target.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$scratch/$target.log"
    echo "fuzz_$target failed with status $status; the input that failed:"
    for artifact in "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* "$scratch"/oom-*; do
      [ -e "$artifact" ] && od -c "$artifact" | head -n 40
    done
    exit 1
  fi
done
