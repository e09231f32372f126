#!/usr/bin/env bash
# Installs what the tests need where it is missing, then builds everything with warnings as
# errors and runs every test: the README's second Quick start command, and the first thing CI
# runs. Installing needs root (apt-get); without it, the exact command is printed instead.
set -euo pipefail
cd "$(dirname "$0")"

have_command() { command -v "$1" >/dev/null 2>&1; }
have_package() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
have_command cmake || missing+=(cmake)
have_command g++ || missing+=(g++)
have_command make || missing+=(make)
have_command gzip || missing+=(gzip)
have_package libgtest-dev || missing+=(libgtest-dev)
have_package nlohmann-json3-dev || missing+=(nlohmann-json3-dev)
have_command groff || missing+=(groff-base)
have_command setpriv || missing+=(util-linux)
have_command dpkg-shlibdeps || missing+=(dpkg-dev)
have_command setfacl || missing+=(acl)
have_command setfattr || missing+=(attr)
have_command git || missing+=(git)
have_command vim || missing+=(vim)
have_command nvim || missing+=(neovim)
have_command dot || missing+=(graphviz)
# The tests on loop-mounted copy-on-write file systems, which run where this runs as root.
if [ "$(id -u)" -eq 0 ]; then
  have_command mkfs.xfs || missing+=(xfsprogs)
  have_command mkfs.btrfs || missing+=(btrfs-progs)
  have_command filefrag || missing+=(e2fsprogs)
  have_command losetup || missing+=(mount)
fi
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "The tests need: ${missing[*]}. Install them as root, then run $0 again:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --workflow --preset test
