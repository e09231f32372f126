" Vim compiler file for marlet's edit files: :make runs marlet-check on the edit file against the
" structure file named in b:marlet_structure_file, else the one marlet-check finds for it (its
" #:vrk line's, the edit file's name with .vrk for its extension, the only .vrk in its folder),
" and puts every finding (FILE:LINE:COLUMN: SEVERITY: message) in the quickfix list, and every
" line that says the check failed as an error, so that a failed check never looks clean.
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
" Findings; then what tells of a check that failed: marlet-check's diagnostics (a usage error, a
" file it cannot read, no structure file found) and marlet's refusal, and its warning of a file
" that may be half written. The wait for a lock, the changes, the notes and the summary are left
" out.
CompilerSet errorformat=%f:%l:%c:\ %trror:\ %m,%f:%l:%c:\ %tarning:\ %m,%f:%l:%c:\ %tote:\ %m,
      \%-Gmarlet-check:\ waiting\ for\ %.%#,%+Wmarlet-check:\ warning:\ %m,
      \%+Emarlet-check:\ %m,%+E%f:\ marlet\ would\ refuse:\ %m,
      \%-G%.%#

" Whether marlet turns the UTF-8 text of a buffer into a code page's, one byte a character: where
" a code page is set (on Windows, always) other than UTF-8, and no #:encoding line before the
" first /x line reads the file as its bytes.
function! s:IntoCodePage(bufnr) abort
  let l:page = has('win32') ? 'ansi' : $MARLET_CODEPAGE
  if l:page ==# '' || l:page =~? '^utf-\=8$'
    return 0
  endif
  for l:line in getbufline(a:bufnr, 1, '$')
    if l:line[1] ==? 'x'
      break
    endif
    let l:declared = matchlist(l:line, '^#:encoding\%([ \t]\+\(\S*\)\|$\)')
    if !empty(l:declared)
      return l:declared[1] !=? 'bytes'
    endif
  endfor
  return 1
endfunction

" marlet-check counts a column in characters of the line as marlet reads it, a byte each: in a
" UTF-8 file read as its bytes the bytes that vim counts too, but one character each in a
" Latin-1 or UTF-16 file, or in UTF-8 turned into a code page, which vim may hold in more bytes.
" Such columns are turned into vim's.
function! s:ByteColumns(entries) abort
  if &encoding !~? '^utf-\=8$'
    return 0
  endif
  let l:changed = 0
  let l:into = {}
  for l:entry in a:entries
    if l:entry.col <= 1 || !bufloaded(l:entry.bufnr)
      continue
    endif
    let l:encoding = getbufvar(l:entry.bufnr, '&fileencoding')
    if l:encoding ==# '' || l:encoding =~? '^utf-\=8$'
      if !has_key(l:into, l:entry.bufnr)
        let l:into[l:entry.bufnr] = s:IntoCodePage(l:entry.bufnr)
      endif
      if !l:into[l:entry.bufnr]
        continue
      endif
    endif
    let l:byte = byteidx(get(getbufline(l:entry.bufnr, l:entry.lnum), 0, ''), l:entry.col - 1)
    if l:byte >= 0
      let l:entry.col = l:byte + 1
      let l:changed = 1
    endif
  endfor
  return l:changed
endfunction

" A marlet-check that could not start prints nothing of its own (the shell's words vary, and
" the pipe to tee hides its status): that is said as an error too.
function! s:AfterMake() abort
  if get(b:, 'current_compiler', '') !=# 'marlet'
    return
  endif
  let l:entries = getqflist()
  let l:changed = s:ByteColumns(l:entries)
  if !executable('marlet-check')
    call add(l:entries, {'type': 'E', 'text': 'marlet-check could not be run: it is not an '
          \ . 'executable program on PATH; install marlet or add its folder to PATH'})
    let l:changed = 1
  endif
  if l:changed
    call setqflist(l:entries, 'r')
  endif
endfunction

augroup marlet_compiler
  autocmd!
  autocmd QuickFixCmdPost make call s:AfterMake()
augroup END
