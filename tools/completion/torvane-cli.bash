# bash completion for torvane-cli and dkvpack.
# Commands and options are read from the program's own --help, so the completion follows the program it
# completes; file arguments complete as files (.dkv packages where a package is wanted), --unit as the units
# "list --names" finds, and configure's KEY=VALUE as the keys and carriers "configure --help" lists.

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

# The keys of "configure --help", one per line with its "=" ("band." for band.N), then for each key that takes on|off
# or a carrier a line "KEY:VALUE" per value.
_torvane_configure_words() {
    local section="" line word key
    while IFS= read -r line; do
        case "$line" in
        Keys*) section=keys; continue ;;
        Carriers*) section=carriers; continue ;;
        "  "[a-z]*) ;;
        "  "*) [[ "$section" == carriers ]] || continue ;;
        *) section=""; continue ;;
        esac
        case "$section" in
        keys)
            # "  twelve-hour=on|off  12-hour clock": the leading KEY=VALUE words name the keys.
            for word in $line; do
                [[ "$word" == *=* ]] || break
                key="${word%%=*}"
                [[ "$key" == band.N ]] && key="band."
                [[ "$key" == band. ]] && printf '%s\n' "$key" || printf '%s=\n' "$key"
                if [[ "${word#*=}" == "on|off" ]]; then
                    printf '%s:on\n%s:off\n' "$key" "$key"
                fi
            done
            ;;
        carriers)
            # "  15  Tuenti Movil": the number, then the name.
            line="${line#"${line%%[! ]*}"}"
            printf 'carrier:%s\n' "${line#*  }"
            ;;
        esac
    done
}

# configure's KEY=VALUE words: the keys, or the values of the key before "=" (as a word of its own when "=" breaks
# words, else in the current word).
_torvane_complete_configure() {
    local program="$1" current="$2" previous="$3" before="$4" key prefix="" word value
    local -a words
    mapfile -t words < <("$program" configure --help 2>/dev/null | _torvane_configure_words)
    if [[ "$current" == "=" ]]; then
        key="$previous" current=""
    elif [[ "$previous" == "=" ]]; then
        key="$before"
    elif [[ "$current" == *=* ]]; then
        key="${current%%=*}" prefix="$key=" current="${current#*=}"
    else
        for word in "${words[@]}"; do
            [[ "$word" != *:* && "$word" == "$current"* ]] && COMPREPLY+=("$word")
        done
        compopt -o nospace 2>/dev/null
        return 0
    fi
    current="${current//\\ / }"
    [[ "$key" == band.* ]] && key="band."
    for word in "${words[@]}"; do
        [[ "$word" == "$key:"* ]] || continue
        value="${word#"$key:"}"
        # Quoted by bash (the completion's -o filenames): "Tuenti Movil" goes in as Tuenti\ Movil.
        [[ "$value" == "$current"* ]] && COMPREPLY+=("$prefix$value")
    done
    return 0
}

# Value completion after an option that takes a value: 0 when the option was handled.
_torvane_complete_value() {
    local option="$1" current="$2" program="$3"
    case "$option" in
    --unit)
        mapfile -t COMPREPLY < <(compgen -W "$("$program" list --names 2>/dev/null)" -- "$current")
        return 0
        ;;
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
    _torvane_complete_value "$previous" "$current" "$program" && return 0

    # The command is the first word that is neither an option nor the value of a global option.
    for ((i = 1; i < COMP_CWORD; i++)); do
        case "${COMP_WORDS[i]}" in
        --unit-image | --boot-version | --trace | --unit) ((i++)) ;;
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
    configure)
        _torvane_complete_configure "$program" "$current" "$previous" "${COMP_WORDS[COMP_CWORD - 2]}"
        ;;
    esac
    return 0
}

_torvane_dkvpack() {
    local program="${COMP_WORDS[0]}" current="${COMP_WORDS[COMP_CWORD]}" previous=""
    COMPREPLY=()
    ((COMP_CWORD > 0)) && previous="${COMP_WORDS[COMP_CWORD - 1]}"
    _torvane_complete_value "$previous" "$current" "$program" && return 0
    if [[ "$current" == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$("$program" --help 2>/dev/null | _torvane_help_words)" -- "$current")
    else
        mapfile -t COMPREPLY < <(compgen -o plusdirs -f -X '!*.json' -- "$current")
    fi
    return 0
}

complete -o filenames -F _torvane_cli torvane-cli
complete -o filenames -F _torvane_dkvpack dkvpack
