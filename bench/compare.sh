#!/usr/bin/env bash
# Runs two builds of marlet on every benchmark workload and checks that they print the same
# bytes and leave the same structure file and backup:
#
#   bench/compare.sh OLD-MARLET [NEW-MARLET]
#
# NEW-MARLET defaults to build/default/marlet. The workloads are those bench/run.sh makes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=$1
new=${2:-$root/build/default/marlet}
work=${BENCH_DIR:-$root/build/bench}
cmake --build --preset default --target bench_generate >/dev/null
generate=$root/build/default/bench/bench_generate
mkdir -p "$work"

sets=()
for workload in typical duplicates large; do
  [ -f "$work/$workload.vrk" ] || "$generate" "$workload" "$work"
  sets+=("$work/$workload")
done
for mb in 32 64 128 256; do
  mkdir -p "$work/scale-$mb"
  [ -f "$work/scale-$mb/large.vrk" ] || "$generate" large "$work/scale-$mb" "$mb"
  sets+=("$work/scale-$mb/large")
done
mkdir -p "$work/scale-50"
[ -f "$work/scale-50/large.vrk" ] || "$generate" large "$work/scale-50" 256 50
sets+=("$work/scale-50/large")

# Each side runs in a folder of its own on a file of the same name, so that the output, which
# names the file, can be compared byte for byte.
failed=0
for set in "${sets[@]}"; do
  for side in old new; do
    binary=$old
    [ "$side" = new ] && binary=$new
    rm -rf "${work:?}/$side"
    mkdir -p "$work/$side"
    cp "$set.vrk" "$work/$side/run.vrk"
    status=0
    (cd "$work/$side" && "$binary" run "$set.edits" >run.out) || status=$?
    echo "status $status" >>"$work/$side/run.out"
  done
  if cmp -s "$work/old/run.out" "$work/new/run.out" && cmp -s "$work/old/run.vrk" "$work/new/run.vrk" &&
    cmp -s "$work/old/run.bak" "$work/new/run.bak"; then
    echo "same: ${set#"$work"/} ($(wc -c <"$work/new/run.out") bytes of output)"
  else
    echo "DIFFERENT: ${set#"$work"/}"
    failed=1
  fi
done
rm -rf "${work:?}/old" "${work:?}/new"
exit $failed
