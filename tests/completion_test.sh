#!/usr/bin/env bash
# The bash completion of the three programs, through the functions that `complete -p` names, in a
# folder of a few files. Prints what failed and exits 1 on a failure.
set -u
completion=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 2
touch shapes.vrk shapes.bak shapes.edits notes.txt s.dat
mkdir sub
# shellcheck source=/dev/null
source "$completion"

failed=0
# expect "WORDS..." "SORTED REPLIES"
expect() {
    local -a words
    read -r -a words <<<"$1"
    [[ $1 == *' ' ]] && words+=("")
    local function
    function=$(complete -p "${words[0]}" | sed -E 's/.*-F ([^ ]+) .*/\1/')
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMPREPLY=()
    "$function" "${words[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    got=${got% }
    if [[ $got != "$2" ]]; then
        echo "'$1': got '$got', expected '$2'"
        failed=1
    fi
}

expect "marlet " "shapes.vrk sub"
expect "marlet s." "s.dat"
expect "marlet shapes." "shapes.bak shapes.edits shapes.vrk"
expect "marlet-list " "shapes.bak shapes.vrk sub"
expect "marlet-list --diff shapes.b" "shapes.bak"
expect "marlet-list --diff shapes.bak shapes.v" "shapes.vrk"
expect "marlet-list --j" "--json"
expect "marlet-list --li" "--lines"
expect "marlet-list --gr" "--graph"
expect "marlet-list --ar" "--around="
expect "marlet-list --git" "--git-diff"
expect "marlet-check " "shapes.bak shapes.vrk sub"
expect "marlet-check --no" "--no-changes"
exit $failed
