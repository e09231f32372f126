#!/usr/bin/env bash
# Times marlet-lsp (bench/lsp.py) on the example and on the large workload: the 284 MB structure
# file and its 20,000-line edit file (bench_generate large DIR 284 40).
#
#   bench/lsp.sh [MEGABYTES [STRUCTURE-EDITS]]      (default 284 40)
#
# Work files go to BENCH_DIR (default build/bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
megabytes=${1:-284}
structure_edits=${2:-40}
cmake --preset default >/dev/null
cmake --build --preset default --target marlet-lsp bench_generate >/dev/null
ours=$root/build/default
work=${BENCH_DIR:-$root/build/bench}/lsp-$megabytes-$structure_edits
mkdir -p "$work"
[ -f "$work/large.vrk" ] ||
  "$ours/bench/bench_generate" large "$work" "$megabytes" "$structure_edits"
python3 "$root/bench/lsp.py" "$ours/marlet-lsp" "$root/examples/shapes.vrk" \
  "$root/examples/shapes.edits"
python3 "$root/bench/lsp.py" "$ours/marlet-lsp" "$work/large.vrk" "$work/large.edits"
