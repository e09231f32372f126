#!/usr/bin/env bash
# Writes the seed corpora from the example files: edit texts for fuzz_parser, and for fuzz_merge
# an edit text, a NUL and a structure file. Run from the repository root after building.
set -euo pipefail
parser=fuzz/corpus/parser
merge=fuzz/corpus/merge
mkdir -p "$parser" "$merge"
cp examples/shapes.edits "$parser/shapes.edits"
i=0
while IFS= read -r line; do
  i=$((i + 1))
  printf '/x+Rectangle\r\n%s\r\n' "$line" > "$parser/line-$i.edits"
  { printf '/x+Rectangle\n/x-Point\n/x+Circle\n%s\n\0' "$line"; cat examples/shapes.vrk; } > "$merge/line-$i.bin"
done < examples/shapes.edits
printf '/x-A\n/a255+n\n/y0+n\n/a -3+n\n/oS+n+m\n/tm: n  text \n/ts:\n\x1a' > "$parser/odd.edits"
{ cat examples/shapes.edits; printf '\0'; cat examples/shapes.vrk; } > "$merge/shapes.bin"
{ printf '/x+Point\n/l+x\n\0'; head -c 56 examples/shapes.vrk; } > "$merge/header-only.bin"
{ printf '/x+Point\n/l+x\n\0'; head -c 600 examples/shapes.vrk; } > "$merge/cut.bin"
