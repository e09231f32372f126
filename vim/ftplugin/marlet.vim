" marlet's edit files: :make checks the buffer with marlet-check (compiler/marlet.vim), against
" b:marlet_structure_file where it is set by now (in a BufReadPre autocommand, say; later, run
" :compiler marlet again), else the structure file marlet-check finds for it.

if exists('b:did_ftplugin')
  finish
endif
let b:did_ftplugin = 1

compiler marlet
let b:undo_ftplugin = 'setlocal makeprg< errorformat< | unlet! b:current_compiler'
