" Vim compiler file for marlet's edit files: :make runs marlet-check on the edit file against its
" structure file, the edit file's name with .vrk for its extension, or the one named in
" b:marlet_structure_file, and puts every finding (FILE:LINE: message) in the quickfix list.

if exists('current_compiler')
  finish
endif
let current_compiler = 'marlet'

if exists(':CompilerSet') != 2
  command -nargs=* CompilerSet setlocal <args>
endif

if exists('b:marlet_structure_file')
  execute 'CompilerSet makeprg=marlet-check\ ' . escape(fnameescape(b:marlet_structure_file), ' \|"') . '\ %'
else
  CompilerSet makeprg=marlet-check\ %:p:r.vrk\ %
endif
CompilerSet errorformat=%f:%l:\ %m,%-G%.%#
