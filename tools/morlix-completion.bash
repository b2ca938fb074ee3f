# bash completion for morlix: the commands and each command's options are
# read from the tool's own help, so they follow the tool that is installed.
_morlix() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local tool=${COMP_WORDS[0]}
  if [ "$COMP_CWORD" -eq 1 ]; then
    local commands
    commands=$("$tool" --help 2>/dev/null | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p')
    COMPREPLY=($(compgen -W "$commands help -z -d --help --version" -- "$cur"))
    return
  fi
  if [[ $cur == -* ]]; then
    local command=${COMP_WORDS[1]} options
    case $command in -z) command=compress ;; -d) command=decompress ;; esac
    options=$("$tool" "$command" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u)
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _morlix morlix
