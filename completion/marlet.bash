# bash completion for marlet, marlet-list and marlet-check. Installed once per program under
# bash-completion's completions folder, where it is loaded on the first completion of any of them.

# The structure-file argument: .vrk files and folders.
_marlet_structure_files() {
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -X '!*.vrk' -- "$1") $(compgen -d -- "$1"))
    compopt -o filenames 2>/dev/null
}

_marlet() {
    local current=${COMP_WORDS[COMP_CWORD]}
    case $COMP_CWORD in
        1) _marlet_structure_files "$current" ;;
        2) compopt -o default 2>/dev/null; COMPREPLY=() ;;
        *) COMPREPLY=() ;;
    esac
}

_marlet_companion() {
    local current=${COMP_WORDS[COMP_CWORD]}
    local options
    case $1 in
        marlet-list) options="--edits --diff --json --help --version" ;;
        marlet-check) options="--no-changes --help --version" ;;
    esac
    if [[ $current == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$current"))
        return
    fi
    # marlet-check's second file is an edit file; every other file is a structure file.
    local operands=0 word
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        [[ $word == -* ]] || ((operands++))
    done
    if [[ $1 == marlet-check && $operands -ge 1 ]]; then
        compopt -o default 2>/dev/null
        COMPREPLY=()
        return
    fi
    _marlet_structure_files "$current"
}

complete -F _marlet marlet
complete -F _marlet_companion marlet-list marlet-check
