#!/usr/bin/env bash
# Makes loop-mounted xfs (with reflink) and btrfs file systems for bench/run.sh -d, as root:
#
#   bench/cow_folders.sh mount [DIR] [SIZE]   images in DIR (default build/cow), SIZE each (3G)
#   bench/cow_folders.sh unmount [DIR]
#
# The folders are DIR/xfs and DIR/btrfs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-mount}
dir=${2:-$root/build/cow}
size=${3:-3G}
case $what in
  mount)
    mkdir -p "$dir/xfs" "$dir/btrfs"
    for fs in xfs btrfs; do
      mountpoint -q "$dir/$fs" && continue
      rm -f "$dir/$fs.img"
      truncate -s "$size" "$dir/$fs.img"
      case $fs in
        xfs) mkfs.xfs -q -m reflink=1 "$dir/$fs.img" ;;
        btrfs) mkfs.btrfs -q "$dir/$fs.img" >/dev/null ;;
      esac
      mount -o loop "$dir/$fs.img" "$dir/$fs"
    done
    echo "$dir/xfs $dir/btrfs"
    ;;
  unmount)
    for fs in xfs btrfs; do
      mountpoint -q "$dir/$fs" && umount "$dir/$fs"
      rm -f "$dir/$fs.img"
    done
    ;;
  *) echo "usage: $0 mount|unmount [DIR] [SIZE]" >&2; exit 2 ;;
esac
