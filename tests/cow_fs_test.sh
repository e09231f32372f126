#!/usr/bin/env bash
# marlet on loop-mounted xfs (with reflink) and btrfs: the backup shares the file's blocks, a
# backup on another file system falls back to a copy, and the backup stays the original once the
# write-back has changed the file's shared blocks.
#   cow_fs_test.sh MARLET EXAMPLES-FOLDER
# Needs root and loop devices; elsewhere it says so in one line and is skipped (status 77), but
# not in CI (CI=true), where it must run.
set -u
marlet=$1
examples=$2
skip() {
    echo "skipped: the copy-on-write file-system tests $*"
    [ "${CI:-}" = true ] && exit 1
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "need root, to mount loop devices"
for tool in losetup mount mkfs.xfs mkfs.btrfs filefrag; do
    command -v "$tool" >/dev/null || skip "need $tool (apt-get install xfsprogs btrfs-progs)"
done

work=$(mktemp -d)
mounted=()
cleanup() {
    for point in "${mounted[@]}"; do umount "$point"; done
    rm -rf "$work"
}
trap cleanup EXIT

failed=0
fail() {
    echo "$1: $2"
    failed=1
}

for fs in xfs btrfs; do
    image=$work/$fs.img
    point=$work/$fs
    mkdir -p "$point"
    truncate -s 320M "$image"
    case $fs in
        xfs) mkfs.xfs -q -m reflink=1 "$image" ;;
        btrfs) mkfs.btrfs -q "$image" >/dev/null ;;
    esac
    mount -o loop "$image" "$point" || skip "cannot mount a loop device"
    mounted+=("$point")

    # A structure file large enough to be copied straight to the disk where it is not cloned:
    # the example, and trailing bytes after its blocks.
    { cat "$examples/shapes.vrk"; head -c 20M /dev/urandom; } >"$work/original.vrk"
    cp "$work/original.vrk" "$point/base.vrk"
    echo "an older backup" >"$point/base.bak"
    (cd "$work" && "$marlet" "$point/base" "$examples/shapes.edits" >"$work/out") ||
        fail "$fs" "marlet ended with status $?: $(cat "$work/out")"
    cmp -s "$work/original.vrk" "$point/base.bak" || fail "$fs" "the backup is not the original"
    cmp -s "$work/original.vrk" "$point/base.vrk" && fail "$fs" "the file was not edited"
    shared=$(filefrag -v "$point/base.bak" | awk -F: '/^ *[0-9]+:/ {
        total += $4; if ($NF ~ /shared/) shared += $4 } END { print int(100 * shared / total) }')
    [ "$shared" -ge 99 ] || fail "$fs" "the backup shares only $shared per cent of its blocks"

    # The file's folder on another file system than the file: the backup there is a copy.
    cp "$work/original.vrk" "$point/real.vrk"
    ln -s "$point/real.vrk" "$work/linked.vrk"
    (cd "$work" && "$marlet" linked "$examples/shapes.edits" >"$work/out") ||
        fail "$fs" "marlet through a link ended with status $?: $(cat "$work/out")"
    cmp -s "$work/original.vrk" "$work/linked.bak" || fail "$fs" "the copied backup is not the original"
    cmp -s "$point/base.vrk" "$point/real.vrk" || fail "$fs" "the two runs edited differently"
    rm -f "$work/linked.vrk" "$work/linked.bak"
done
[ $failed -eq 0 ] && echo "xfs and btrfs: the backup shares blocks, and falls back to a copy"
exit $failed
