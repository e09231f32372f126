#!/usr/bin/env bash
# Times marlet against the I/O that any safe durable edit must do, on generated workloads, with
# hyperfine, and reports peak memory.
#
#   bench/run.sh [-r RUNS] [-d FOLDER] [WORKLOAD...]
#
# Workloads: typical 1mb 8mb 32mb large duplicates many wide (default: all). For each, hyperfine
# times these commands RUNS times (default 5) in alternation, each run on a fresh copy of the
# file with the old backup in place and nothing left to write out:
#   marlet        the run
#   other         with OTHER=PATH set, another build of marlet on the same files (paired)
#   backup-alone  cp -p FILE TMP && sync -d TMP && mv TMP BACKUP && sync -d FOLDER: the I/O
#                 that any safe durable edit does, whatever it changes
#   safe-by-hand  backup-alone, then dd if=FILE of=FILE bs=1M conv=notrunc && sync -d FILE: the
#                 same edit done safely and durably with standard tools
# The table gives the medians, marlet's ratio to each reference (and to OTHER), and marlet's peak
# resident memory over the file's size (from /usr/bin/time -v). hyperfine's JSON goes to
# BENCH_DIR/WORKLOAD.json. Set MARLET to time another build (default build/default/marlet).
# The work files go to BENCH_DIR (default build/bench, about 1 GB for the large workloads); the
# runs go to FOLDER (default: a folder in BENCH_DIR), so that they can be timed on another file
# system.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
place=
while [ $# -gt 0 ]; do
  case $1 in
    -r) runs=$2; shift 2 ;;
    -d) place=$2; shift 2 ;;
    *) break ;;
  esac
done
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(typical 1mb 8mb 32mb large duplicates many wide)
command -v hyperfine >/dev/null || { echo "bench/run.sh needs hyperfine (apt-get install hyperfine)" >&2; exit 2; }

cmake --preset default >/dev/null
cmake --build --preset default --target marlet bench_generate >/dev/null
marlet=${MARLET:-$root/build/default/marlet}
other=${OTHER:-}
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

header="| workload | file MB | marlet s | backup alone s | safe by hand s | marlet / backup alone | marlet / safe by hand |"
rule="|---|---|---|---|---|---|---|"
if [ -n "$other" ]; then
  header+=" other s | marlet / other |"
  rule+="---|---|"
fi
echo "$header peak MB over the file |"
echo "$rule---|"
for workload in "${workloads[@]}"; do
  make_workload "$workload"
  dir=$work/$workload
  run=${place:-$work}/run-$workload
  rm -rf "$run" && mkdir -p "$run"
  fresh="cp $dir/w.vrk $run/m.vrk && cp $dir/w.vrk $run/m.bak && cp $dir/w.vrk $run/o.vrk && cp $dir/w.vrk $run/o.bak && cp $dir/w.vrk $run/f.vrk && cp $dir/w.vrk $run/f.bak && sync"
  backup="cp -p $run/f.vrk $run/f.tmp && sync -d $run/f.tmp && mv $run/f.tmp $run/f.bak && sync -d $run"
  commands=(-n marlet "$marlet $run/m $dir/w.edits >/dev/null")
  [ -n "$other" ] && commands+=(-n other "$other $run/o $dir/w.edits >/dev/null")
  commands+=(-n backup-alone "$backup")
  commands+=(-n safe-by-hand "$backup && dd if=$run/f.vrk of=$run/f.vrk bs=1M conv=notrunc status=none && sync -d $run/f.vrk")
  hyperfine --style none --runs "$runs" --prepare "$fresh" --export-json "$work/$workload.json" \
    "${commands[@]}" >/dev/null
  cp "$dir/w.vrk" "$run/m.vrk"
  peak=$(/usr/bin/time -v "$marlet" "$run/m" "$dir/w.edits" 2>&1 >/dev/null | awk '/Maximum resident/ { print $6 }')
  size=$(stat -c %s "$dir/w.vrk")
  python3 - "$work/$workload.json" "$workload" "$size" "$peak" <<'PY'
import json, statistics, sys
results = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
size, peak = int(sys.argv[3]), int(sys.argv[4]) * 1024
m, b, h = results["marlet"], results["backup-alone"], results["safe-by-hand"]
row = f"| {sys.argv[2]} | {size / 2**20:.1f} | {m:.4f} | {b:.4f} | {h:.4f} | {m / b:.2f} | {m / h:.2f} |"
if "other" in results:
    o = results["other"]
    row += f" {o:.4f} | {m / o:.2f} |"
print(f"{row} {(peak - size) / 2**20:.1f} |")
PY
  rm -rf "$run"
done
