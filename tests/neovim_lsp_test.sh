#!/bin/sh
# Runs neovim_lsp_test.lua in headless Neovim against marlet-lsp, in a folder of its own with a
# copy of the example structure file, which must come out unchanged.
#   neovim_lsp_test.sh MARLET-LSP EXAMPLES-DIR
set -eu
server=$1
examples=$2
script=$(dirname "$0")/neovim_lsp_test.lua
if ! command -v nvim >/dev/null 2>&1; then
  if [ "${CI:-}" = true ]; then echo "nvim is not installed" >&2; exit 1; fi
  echo "nvim is not installed: skipped"
  exit 0
fi
work=$(mktemp -d)
home=$(mktemp -d)  # nvim's own files (its log) go there
trap 'rm -rf "$work" "$home"' EXIT
cp "$examples/shapes.vrk" "$work/shapes.vrk"
printf '/x+Rectangl\n/x+Rectangle\n/l+Siz\n/l*x\n' > "$work/shapes.edits"
WORK=$work MARLET_LSP=$server HOME=$home XDG_STATE_HOME=$home XDG_CACHE_HOME=$home XDG_DATA_HOME=$home \
  nvim --headless --clean -n -c "luafile $script" </dev/null
cmp "$examples/shapes.vrk" "$work/shapes.vrk"
[ "$(ls "$work")" = "$(printf 'shapes.edits\nshapes.vrk')" ] || { ls -la "$work" >&2; exit 1; }
