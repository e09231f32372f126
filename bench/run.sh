#!/usr/bin/env bash
# Times marlet against the I/O floor of a run on generated workloads, with hyperfine, and
# reports peak memory.
#
#   bench/run.sh [-r RUNS] [WORKLOAD...]
#
# Workloads: typical 1mb 8mb 32mb large duplicates many wide (default: all). For each, hyperfine
# times three commands RUNS times (default 5), each run on a fresh copy of the file with the old
# backup in place and nothing left to write out:
#   marlet    the run
#   floor     cp FILE BACKUP; sync -d BACKUP; dd if=FILE of=FILE bs=1M conv=notrunc
#   durable   the floor, then sync -d FILE: the naive edit whose result is on disk
# The table gives the medians, marlet's ratio to each, and marlet's peak resident memory over the
# file's size (from /usr/bin/time -v). hyperfine's JSON goes to BENCH_DIR/WORKLOAD.json.
# Set MARLET to time another build (default build/default/marlet) and BENCH_DIR for the work files
# (default build/bench, about 1 GB for the large workloads).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
if [ "${1:-}" = "-r" ]; then runs=$2; shift 2; fi
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(typical 1mb 8mb 32mb large duplicates many wide)
command -v hyperfine >/dev/null || { echo "bench/run.sh needs hyperfine (apt-get install hyperfine)" >&2; exit 2; }

cmake --preset default >/dev/null
cmake --build --preset default --target marlet bench_generate >/dev/null
marlet=${MARLET:-$root/build/default/marlet}
generate=$root/build/default/bench/bench_generate
work=${BENCH_DIR:-$root/build/bench}
mkdir -p "$work"

# The master files of a workload: WORK/NAME/w.vrk and w.edits.
make_workload() { # name
  local dir=$work/$1
  [ -f "$dir/w.vrk" ] && return
  mkdir -p "$dir"
  case $1 in
    typical | duplicates | many | wide) "$generate" "$1" "$dir" && mv "$dir/$1.vrk" "$dir/w.vrk" && mv "$dir/$1.edits" "$dir/w.edits" ;;
    1mb | 8mb | 32mb) "$generate" large "$dir" "${1%mb}" && mv "$dir/large.vrk" "$dir/w.vrk" && mv "$dir/large.edits" "$dir/w.edits" ;;
    large) "$generate" large "$dir" 256 && mv "$dir/large.vrk" "$dir/w.vrk" && mv "$dir/large.edits" "$dir/w.edits" ;;
    *) echo "unknown workload: $1" >&2; exit 2 ;;
  esac
}

echo "| workload | file MB | marlet s | floor s | durable floor s | marlet / floor | marlet / durable | peak MB over the file |"
echo "|---|---|---|---|---|---|---|---|"
for workload in "${workloads[@]}"; do
  make_workload "$workload"
  dir=$work/$workload
  run=$dir/run
  rm -rf "$run" && mkdir -p "$run"
  fresh="cp $dir/w.vrk $run/m.vrk && cp $dir/w.vrk $run/m.bak && cp $dir/w.vrk $run/f.vrk && cp $dir/w.vrk $run/f.bak && sync"
  floor="cp $run/f.vrk $run/f.bak && sync -d $run/f.bak && dd if=$run/f.vrk of=$run/f.vrk bs=1M conv=notrunc status=none"
  hyperfine --style none --runs "$runs" --prepare "$fresh" --export-json "$work/$workload.json" \
    -n marlet "$marlet $run/m $dir/w.edits >/dev/null" \
    -n floor "$floor" \
    -n durable "$floor && sync -d $run/f.vrk" >/dev/null
  cp "$dir/w.vrk" "$run/m.vrk"
  peak=$(/usr/bin/time -v "$marlet" "$run/m" "$dir/w.edits" 2>&1 >/dev/null | awk '/Maximum resident/ { print $6 }')
  size=$(stat -c %s "$dir/w.vrk")
  python3 - "$work/$workload.json" "$workload" "$size" "$peak" <<'PY'
import json, statistics, sys
results = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
size, peak = int(sys.argv[3]), int(sys.argv[4]) * 1024
m, f, d = results["marlet"], results["floor"], results["durable"]
print(f"| {sys.argv[2]} | {size / 2**20:.1f} | {m:.4f} | {f:.4f} | {d:.4f} | {m / f:.2f} | {m / d:.2f} | {(peak - size) / 2**20:.1f} |")
PY
  rm -rf "$run"
done
