" marlet's edit files: the slash commands that marlet applies to a structure file.
autocmd BufRead,BufNewFile *.edits setfiletype marlet
