" Vim compiler file for marlet's edit files: :make runs marlet-check on the edit file against the
" structure file named in b:marlet_structure_file, else the one marlet-check finds for it (its
" #:vrk line's, the edit file's name with .vrk for its extension, the only .vrk in its folder),
" and puts every finding (FILE:LINE: message) in the quickfix list.
"
" Every name reaches the shell quoted (%:S, shellescape()), since a folder or file name can hold
" $(...), `...`, ; or |.

if exists('current_compiler')
  finish
endif
let current_compiler = 'marlet'

if exists(':CompilerSet') != 2
  command -nargs=* CompilerSet setlocal <args>
endif

if exists('b:marlet_structure_file')
  " shellescape(, 1) also puts a backslash before what :make would expand (%, #, <cfile>, ...),
  " and before !, which :make, unlike :!, leaves in place: that one goes again. A | would end
  " the :make command, so it gets a backslash, which :make takes off.
  let s:structure = substitute(shellescape(b:marlet_structure_file, 1), '\\\ze!', '', 'g')
  execute 'CompilerSet makeprg=marlet-check\ ' . escape(escape(s:structure, '|'), ' \|"')
        \ . '\ %:S'
  unlet s:structure
else
  CompilerSet makeprg=marlet-check\ %:S
endif
CompilerSet errorformat=%f:%l:\ %m,%-G%.%#
