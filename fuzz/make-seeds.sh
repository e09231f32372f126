#!/usr/bin/env bash
# Writes the seed corpora from the example files: edit texts for fuzz_parser, each after the
# byte that picks its code page (0 none, 1 cp1252, 2 cp932, 3 UTF-8), and for fuzz_merge an edit
# text, a NUL and a structure file. Run from the repository root after building.
set -euo pipefail
parser=fuzz/corpus/parser
merge=fuzz/corpus/merge
mkdir -p "$parser" "$merge"
{ printf '\0'; cat examples/shapes.edits; } > "$parser/shapes.edits"
i=0
while IFS= read -r line; do
  i=$((i + 1))
  printf "\\$((i % 4))/x+Rectangle\r\n%s\r\n" "$line" > "$parser/line-$i.edits"
  { printf '/x+Rectangle\n/x-Point\n/x+Circle\n%s\n\0' "$line"; cat examples/shapes.vrk; } > "$merge/line-$i.bin"
done < examples/shapes.edits
printf '\0/x-A\n/a255+n\n/y0+n\n/a -3+n\n/oS+n+m\n/tm: n  text \n/ts:\n\x1a' > "$parser/odd.edits"
# Encodings: UTF-8 into a single- and a double-byte code page, a declared one, UTF-16, and text
# after a NUL.
printf '\1/x+Gr\xc3\xb6\xc3\x9fe\n/tm:x in \xe2\x82\xac\n' > "$parser/utf-8.edits"
printf '\2\xef\xbb\xbf/x+\xe6\x97\xa5\n/tm:x \xef\xbd\xb1\n' > "$parser/utf-8-932.edits"
printf '\1#:encoding iso-8859-15\n/x+\xa4\n' > "$parser/declared.edits"
printf '\1\xff\xfe/\0x\0+\0P\0\n\0/\0l\0+\0\xac\x20' > "$parser/utf-16.edits"
printf '\0/x+P\n/l+x\n\0/\0l\0+\0y\0' > "$parser/after-nul.edits"
{ cat examples/shapes.edits; printf '\0'; cat examples/shapes.vrk; } > "$merge/shapes.bin"
{ printf '/x+Point\n/l+x\n\0'; head -c 56 examples/shapes.vrk; } > "$merge/header-only.bin"
{ printf '/x+Point\n/l+x\n\0'; head -c 600 examples/shapes.vrk; } > "$merge/cut.bin"
