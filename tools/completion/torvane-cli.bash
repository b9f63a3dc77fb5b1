# bash completion for torvane-cli and dkvpack.
# Commands and options are read from the program's own --help, so the completion follows the program it
# completes; file arguments complete as files (.dkv packages where a package is wanted).

# Prints the words of the "Subcommands:" and "Options:" sections of a help text, one per line.
_torvane_help_words() {
    local section="" line word
    while IFS= read -r line; do
        case "$line" in
        Subcommands:*) section=commands; continue ;;
        Options:* | Positionals:*) section=options; continue ;;
        "") continue ;;
        [!\ ]*) section=""; continue ;;
        esac
        case "$section" in
        commands)
            word="${line#"${line%%[! ]*}"}"
            printf '%s\n' "${word%% *}"
            ;;
        options)
            # "-v,--verbose TEXT ..." gives -v and --verbose; the first word that is no option ends the names.
            for word in ${line//,/ }; do
                case "$word" in
                -*) printf '%s\n' "${word%%=*}" ;;
                *) break ;;
                esac
            done
            ;;
        esac
    done
}

# Value completion after an option that takes a value: 0 when the option was handled.
_torvane_complete_value() {
    local option="$1" current="$2"
    case "$option" in
    --unit-image | --trace | -o | --output | --demo)
        mapfile -t COMPREPLY < <(compgen -f -- "$current")
        return 0
        ;;
    --boot-version | --provinces | --resume | --max-rate | --user | --password | --proxy | --brand | --url | --version-url | --demo-board)
        COMPREPLY=()
        return 0
        ;;
    esac
    return 1
}

_torvane_cli() {
    local program="${COMP_WORDS[0]}" current="${COMP_WORDS[COMP_CWORD]}" previous=""
    local command="" i
    COMPREPLY=()
    ((COMP_CWORD > 0)) && previous="${COMP_WORDS[COMP_CWORD - 1]}"
    _torvane_complete_value "$previous" "$current" && return 0

    # The command is the first word that is neither an option nor the value of a global option.
    for ((i = 1; i < COMP_CWORD; i++)); do
        case "${COMP_WORDS[i]}" in
        --unit-image | --boot-version | --trace) ((i++)) ;;
        -*) ;;
        *) command="${COMP_WORDS[i]}"; break ;;
        esac
    done

    if [[ -z "$command" ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$("$program" --help 2>/dev/null | _torvane_help_words)" -- "$current")
        return 0
    fi
    if [[ "$current" == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$("$program" "$command" --help 2>/dev/null | _torvane_help_words)" \
            -- "$current")
        return 0
    fi
    case "$command" in
    inspect | update)
        mapfile -t COMPREPLY < <(compgen -o plusdirs -f -X '!*.[dD][kK][vV]' -- "$current")
        ;;
    write-info | dump-server | download)
        mapfile -t COMPREPLY < <(compgen -f -- "$current")
        ;;
    esac
    return 0
}

_torvane_dkvpack() {
    local program="${COMP_WORDS[0]}" current="${COMP_WORDS[COMP_CWORD]}" previous=""
    COMPREPLY=()
    ((COMP_CWORD > 0)) && previous="${COMP_WORDS[COMP_CWORD - 1]}"
    _torvane_complete_value "$previous" "$current" && return 0
    if [[ "$current" == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$("$program" --help 2>/dev/null | _torvane_help_words)" -- "$current")
    else
        mapfile -t COMPREPLY < <(compgen -o plusdirs -f -X '!*.json' -- "$current")
    fi
    return 0
}

complete -o filenames -F _torvane_cli torvane-cli
complete -o filenames -F _torvane_dkvpack dkvpack
