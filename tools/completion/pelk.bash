# Bash completion for pelk and pelk-fixed: commands, the options of each
# (read from its own --help, so they never go stale) and file names.
_pelk_complete() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local tool=${COMP_WORDS[0]}
    local -a words=()
    if ((COMP_CWORD == 1)); then
        words=($("$tool" --help 2>/dev/null | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p'))
        COMPREPLY=($(compgen -W "${words[*]} --help --version" -- "$cur"))
        return
    fi
    local command=${COMP_WORDS[1]}
    local sub=
    if [[ $command == data ]] && ((COMP_CWORD >= 3)); then sub=${COMP_WORDS[2]}; fi
    if [[ $command == data ]] && ((COMP_CWORD == 2)); then
        COMPREPLY=($(compgen -W "shuffle merge split scale import export --help" -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        words=($("$tool" $command $sub --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u))
        COMPREPLY=($(compgen -W "${words[*]}" -- "$cur"))
        return
    fi
    local previous=${COMP_WORDS[COMP_CWORD - 1]}
    case $previous in
        --algorithm | -a) COMPREPLY=($(compgen -W "incremental batch rprop quickprop" -- "$cur")); return ;;
        --progress) COMPREPLY=($(compgen -W "auto line lines none" -- "$cur")); return ;;
        --error-function) COMPREPLY=($(compgen -W "linear tanh" -- "$cur")); return ;;
        --hidden-activation | --output-activation)
            COMPREPLY=($(compgen -W "linear sigmoid sigmoid-stepwise sigmoid-symmetric sigmoid-symmetric-stepwise" -- "$cur"))
            return ;;
    esac
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _pelk_complete pelk pelk-fixed
