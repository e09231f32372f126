#!/usr/bin/env bash
# Times the companions on the large workload, after a run of marlet with its whole edit file,
# with hyperfine, and reports each one's output rate and peak memory.
#
#   bench/companions.sh [-r RUNS] [MEGABYTES]
#
# MEGABYTES is the structure file's size (default 256, bench/run.sh's large workload). The file
# w.vrk is the edited one and w.bak the original, so that --diff sees what a user sees after a
# run; w0.vrk is a copy of the original, which marlet-check checks as a run would find it.
# Timed, RUNS times each (default 5):
#   marlet              the run itself, on a fresh copy with the old backup in place
#   list, json, edits   marlet-list FILE, --json FILE, --edits FILE
#   lines               marlet-list --lines FILE, git's textconv
#   diff                marlet-list --diff BACKUP FILE
#   check               marlet-check w0 EDITS, the edit file checked against the original
#   check-long          marlet-check on the example with a 29 MB edit file (/x+Point, then
#                       /l+x six million times), every line of which is a finding
# The peaks of marlet itself on the files of each check (marlet, marlet-long) stand beside.
# With OTHER=DIR set (a build folder holding marlet, marlet-list and marlet-check), each command
# is also timed with that build in the same invocation (paired). The table gives the medians, the
# output in MB per second, and peak resident memory over the size of the input files (from
# /usr/bin/time -v). Work files go to BENCH_DIR (default build/bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
while [ $# -gt 0 ]; do
  case $1 in
    -r) runs=$2; shift 2 ;;
    *) break ;;
  esac
done
megabytes=${1:-256}
command -v hyperfine >/dev/null || { echo "bench/companions.sh needs hyperfine (apt-get install hyperfine)" >&2; exit 2; }

cmake --preset default >/dev/null
cmake --build --preset default --target marlet marlet-list marlet-check bench_generate >/dev/null
ours=$root/build/default
other=${OTHER:-}
work=${BENCH_DIR:-$root/build/bench}/companions-$megabytes
mkdir -p "$work"
if [ ! -f "$work/w.bak" ]; then
  "$ours/bench/bench_generate" large "$work" "$megabytes"
  mv "$work/large.vrk" "$work/w.vrk" && mv "$work/large.edits" "$work/w.edits"
  "$ours/marlet" "$work/w" "$work/w.edits" >/dev/null
fi
[ -f "$work/w0.vrk" ] || cp "$work/w.bak" "$work/w0.vrk"
[ -f "$work/shapes0.vrk" ] || cp "$root/examples/shapes.vrk" "$work/shapes0.vrk"
[ -f "$work/long.edits" ] ||
  awk 'BEGIN { print "/x+Point"; for (i = 0; i < 6000000; i++) print "/l+x" }' >"$work/long.edits"

# name, then the command line with BIN standing for the build folder
commands=(
  "list|BIN/marlet-list $work/w.vrk"
  "json|BIN/marlet-list --json $work/w.vrk"
  "edits|BIN/marlet-list --edits $work/w.vrk"
  "lines|BIN/marlet-list --lines $work/w.vrk"
  "diff|BIN/marlet-list --diff $work/w.bak $work/w.vrk"
  "check|BIN/marlet-check $work/w0.vrk $work/w.edits"
  "check-long|BIN/marlet-check $work/shapes0.vrk $work/long.edits"
)
inputs() { # name: the bytes of the files the command reads
  local vrk edits
  vrk=$(stat -c %s "$work/w.vrk")
  edits=$(stat -c %s "$work/w.edits")
  case $1 in
    marlet | check) echo $((vrk + edits)) ;;
    marlet-long | check-long) echo $(($(stat -c %s "$work/shapes0.vrk") + $(stat -c %s "$work/long.edits"))) ;;
    diff) echo $((2 * vrk)) ;;
    *) echo "$vrk" ;;
  esac
}

builds=(ours)
[ -n "$other" ] && builds+=(other)
folder_of() { [ "$1" = ours ] && echo "$ours" || echo "$other"; }

run=$work/run
mkdir -p "$run"
fresh="cp $work/w.bak $run/ours.vrk && cp $work/w.bak $run/ours.bak && cp $work/w.bak $run/other.vrk && cp $work/w.bak $run/other.bak && sync"
timed=()
for build in "${builds[@]}"; do
  timed+=(-n "marlet $build" "$(folder_of "$build")/marlet $run/$build $work/w.edits >/dev/null")
done
hyperfine --style none --runs "$runs" --prepare "$fresh" --export-json "$work/marlet.json" "${timed[@]}" >/dev/null

timed=()
for entry in "${commands[@]}"; do
  for build in "${builds[@]}"; do
    timed+=(-n "${entry%%|*} $build" "${entry#*|} >/dev/null")
    timed[-1]=${timed[-1]//BIN/$(folder_of "$build")}
  done
done
hyperfine --style none --runs "$runs" --warmup 1 -i --export-json "$work/companions.json" "${timed[@]}" >/dev/null

peaks=$work/peaks
: >"$peaks"
for build in "${builds[@]}"; do
  bin=$(folder_of "$build")
  cp "$work/w.bak" "$run/peak.vrk" && cp "$work/w.bak" "$run/peak.bak"
  peak=$(/usr/bin/time -v "$bin/marlet" "$run/peak" "$work/w.edits" 2>&1 >/dev/null | awk '/Maximum resident/ { print $6 }')
  echo "marlet $build $peak 0 $(inputs marlet)" >>"$peaks"
  cp "$work/shapes0.vrk" "$run/peak-long.vrk"
  peak=$(/usr/bin/time -v "$bin/marlet" "$run/peak-long" "$work/long.edits" 2>&1 >/dev/null | awk '/Maximum resident/ { print $6 }')
  echo "marlet-long $build $peak 0 $(inputs marlet-long)" >>"$peaks"
  for entry in "${commands[@]}"; do
    name=${entry%%|*}
    line=${entry#*|}
    line=${line//BIN/$bin}
    peak=$(/usr/bin/time -v $line 2>&1 >/dev/null | awk '/Maximum resident/ { print $6 }' || true)
    output=$($line 2>/dev/null | wc -c || true)
    echo "$name $build $peak $output $(inputs "$name")" >>"$peaks"
  done
done
rm -rf "$run"

python3 - "$work/marlet.json" "$work/companions.json" "$peaks" <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[1:3]:
    for r in json.load(open(path))["results"]:
        times[r["command"]] = statistics.median(r["times"])
print("| command | build | median s | output MB | MB/s | peak MiB over the inputs | peak MiB over marlet's | / marlet |")
print("|---|---|---|---|---|---|---|---|")
peaks = {}
for line in open(sys.argv[3]):
    name, build, peak, output, inputs = line.split()
    peaks[(name, build)] = int(peak)
for line in open(sys.argv[3]):
    name, build, peak, output, inputs = line.split()
    if name == "marlet-long":
        continue
    t = times[f"{name} {build}"]
    out = int(output) / 1e6
    rate = f"{out / t:.0f}" if out else "-"
    over = (int(peak) * 1024 - int(inputs)) / 2**20
    own = {"check": "marlet", "check-long": "marlet-long"}.get(name)
    beyond = f"{(int(peak) - peaks[(own, build)]) / 1024:.1f}" if own else "-"
    ratio = f"{t / times['marlet ' + build]:.2f}" if name != "check-long" else "-"
    print(f"| {name} | {build} | {t:.3f} | {out:.1f} | {rate} | {over:.1f} | {beyond} | {ratio} |")
PY
