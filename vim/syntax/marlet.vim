" Vim syntax file for marlet's edit files (*.edits).
" A line's first character is not looked at, its second is the command letter (either case),
" the third usually its sign; a line whose second character is no command letter changes nothing.

if exists('b:current_syntax')
  finish
endif

" Lines marlet reads as no command; the commands below take the lines they match.
syntax match marletIgnored '^.*$'
syntax match marletCommand '^.[xXlLcCsSdDeErR]' nextgroup=marletSign,marletName
syntax match marletCommand '^.[aAyY]' nextgroup=marletLength,marletSign,marletName
syntax match marletCommand '^.[oO]' nextgroup=marletSign,marletReferred
syntax match marletCommand '^.[tT][sS]:' nextgroup=marletDescription
syntax match marletCommand '^.[tT][mM]:' nextgroup=marletMember
" Where two of these could start at the same place, the one defined later is taken.
syntax match marletName '.*' contained
syntax match marletDescription '.*' contained
syntax match marletMember '[^ ]*' contained nextgroup=marletDescription
syntax match marletReferred '[^+]*\ze+' contained nextgroup=marletSign
syntax match marletSign '[+-]' contained nextgroup=marletName
syntax match marletLength '\d\+' contained nextgroup=marletSign

highlight default link marletIgnored Comment
highlight default link marletCommand Statement
highlight default link marletSign Operator
highlight default link marletLength Number
highlight default link marletReferred Type
highlight default link marletName Identifier
highlight default link marletMember Identifier
highlight default link marletDescription String

let b:current_syntax = 'marlet'
