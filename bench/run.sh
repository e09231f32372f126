#!/usr/bin/env bash
# Times marlet against the I/O floor of a run on generated workloads, and reports peak memory.
#
#   bench/run.sh [-r RUNS] [WORKLOAD...]
#
# Workloads: typical large duplicates many wide scale (default: all). Each is timed RUNS times (default 5)
# for marlet and for the floor, alternating, each on a fresh copy of the same file; the table gives
# the medians, their ratio, and marlet's peak resident memory (from /usr/bin/time -v).
# The floor: cp FILE BACKUP; sync -d BACKUP; dd if=FILE of=FILE bs=1M conv=notrunc.
# Set MARLET to time another build (default build/default/marlet) and BENCH_DIR for the work files
# (default build/bench, about 1.5 GB for the large workloads).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
if [ "${1:-}" = "-r" ]; then runs=$2; shift 2; fi
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(typical large duplicates many wide scale)

cmake --preset default >/dev/null
cmake --build --preset default --target marlet bench_generate >/dev/null
marlet=${MARLET:-$root/build/default/marlet}
generate=$root/build/default/bench/bench_generate
work=${BENCH_DIR:-$root/build/bench}
mkdir -p "$work"

now() { echo "$EPOCHREALTIME"; }
since() { awk -v end="$(now)" -v start="$1" 'BEGIN { printf "%.6f\n", end - start }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Each timed run starts from a fresh copy with nothing left to write out, so that neither side
# pays for the other's writes.
run_marlet() { # master edits
  cp "$1.vrk" "$work/m.vrk"
  sync
  local start; start=$(now)
  "$marlet" "$work/m" "$2" >"$work/m.out"
  since "$start"
}

run_floor() { # master
  cp "$1.vrk" "$work/f.vrk"
  sync
  local start; start=$(now)
  cp "$work/f.vrk" "$work/f.bak"
  sync -d "$work/f.bak"
  dd if="$work/f.vrk" of="$work/f.vrk" bs=1M conv=notrunc status=none
  since "$start"
}

measure() { # label master edits
  local label=$1 master=$2 edits=$3 i
  local -a mine=() floor=()
  for ((i = 0; i < runs; i++)); do
    mine+=("$(run_marlet "$master" "$edits")")
    floor+=("$(run_floor "$master")")
  done
  cp "$master.vrk" "$work/m.vrk"
  local peak
  peak=$(/usr/bin/time -v "$marlet" "$work/m" "$edits" 2>&1 >/dev/null | awk '/Maximum resident/ { print $6 }')
  local m f size
  m=$(printf '%s\n' "${mine[@]}" | median)
  f=$(printf '%s\n' "${floor[@]}" | median)
  size=$(stat -c %s "$master.vrk")
  awk -v label="$label" -v size="$size" -v m="$m" -v f="$f" -v peak="$peak" 'BEGIN {
    printf "| %s | %.1f | %.4f | %.4f | %.2f | %.1f |\n", label, size / 1048576, m, f, m / f, peak / 1024 }'
}

echo "| workload | file MB | marlet s | floor s | ratio | marlet peak MB |"
echo "|---|---|---|---|---|---|"
for workload in "${workloads[@]}"; do
  case $workload in
    typical | duplicates | many | wide)
      [ -f "$work/$workload.vrk" ] || "$generate" "$workload" "$work"
      measure "$workload" "$work/$workload" "$work/$workload.edits"
      ;;
    large)
      [ -f "$work/large.vrk" ] || "$generate" large "$work"
      measure "large (500 x 500 edits)" "$work/large" "$work/large.edits"
      ;;
    scale)
      for mb in 32 64 128 256; do
        mkdir -p "$work/scale-$mb"
        [ -f "$work/scale-$mb/large.vrk" ] || "$generate" large "$work/scale-$mb" "$mb"
        measure "scale $mb MB" "$work/scale-$mb/large" "$work/scale-$mb/large.edits"
      done
      mkdir -p "$work/scale-50"
      [ -f "$work/scale-50/large.vrk" ] || "$generate" large "$work/scale-50" 256 50
      measure "scale 256 MB, 50 structure edits" "$work/scale-50/large" "$work/scale-50/large.edits"
      ;;
    *) echo "unknown workload: $workload" >&2; exit 2 ;;
  esac
done
rm -f "$work"/m.* "$work"/f.*
