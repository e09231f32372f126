# bash completion for marlet, marlet-list and marlet-check. Installed once per program under
# bash-completion's completions folder, where it is loaded on the first completion of any of them.

# Files for a structure-file argument: folders, files with one of the extensions given, and, once
# the word's last component has a full stop in it, any file (a .dat structure file, say).
_marlet_files() {
    local word=$1 IFS=$'\n' extension
    shift
    if [[ ${word##*/} == *.* ]]; then
        COMPREPLY=($(compgen -f -- "$word"))
    else
        COMPREPLY=($(compgen -d -- "$word"))
        for extension; do
            COMPREPLY+=($(compgen -f -X "!$extension" -- "$word"))
        done
    fi
    compopt -o filenames 2>/dev/null
}

_marlet() {
    local current=${COMP_WORDS[COMP_CWORD]}
    case $COMP_CWORD in
        1) _marlet_files "$current" '*.vrk' ;;
        2) compopt -o default 2>/dev/null; COMPREPLY=() ;;
        *) COMPREPLY=() ;;
    esac
}

_marlet_companion() {
    local current=${COMP_WORDS[COMP_CWORD]}
    local options
    case $1 in
        marlet-list) options="--edits --diff --git-diff --json --lines --graph --all --around= --depth= --help --version" ;;
        marlet-check) options="--no-changes --json --help --version" ;;
    esac
    if [[ $current == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$current"))
        # An option that takes its value after '=' is not ended by a blank.
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    # marlet-check's second file is an edit file; every other file is a structure file that is
    # only read, so a backup is as good as the file itself.
    local operands=0 word
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        [[ $word == -* ]] || ((operands++))
    done
    if [[ $1 == marlet-check && $operands -ge 1 ]]; then
        compopt -o default 2>/dev/null
        COMPREPLY=()
        return
    fi
    _marlet_files "$current" '*.vrk' '*.bak'
}

complete -F _marlet marlet
complete -F _marlet_companion marlet-list marlet-check
