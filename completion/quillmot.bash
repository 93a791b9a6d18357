# bash completion for quillmot(1): option names short and long, the values of -Q and -F, host
# names after -S, and the local machine's group names for the group when no server is named.
# Installed as share/bash-completion/completions/quillmot.

_quillmot() {
  local cur prev words cword split
  _init_completion -s || return

  case $prev in
    -Q | --query)
      COMPREPLY=($(compgen -W 'n i d m' -- "$cur"))
      return
      ;;
    -F | --format)
      COMPREPLY=($(compgen -W 'csv json' -- "$cur"))
      return
      ;;
    -S | --server)
      _known_hosts_real -- "$cur"
      return
      ;;
    -q | --string-quote | -i | --integer-quote | -d | --field-delimiter | -r | \
      --record-delimiter | -m | --member-delimiter)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-Q -q -i -d -r -m -F -S -v -h --query= --string-quote=
      --integer-quote= --field-delimiter= --record-delimiter= --member-delimiter= --format=
      --server= --version --help' -- "$cur"))
    # A long option that takes a value goes on right after its "=".
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi

  # A group of this machine's, unless a server is named: its groups are the server's to know.
  local i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      -S | --server | --server=* | -S?*) return ;;
      --) break ;;
    esac
  done
  local IFS=$'\n'
  COMPREPLY=($(compgen -W "$(getent group 2>/dev/null | cut -d: -f1)" -- "$cur"))
  # Names may hold blanks: each is one word on the command line.
  local j
  for j in "${!COMPREPLY[@]}"; do COMPREPLY[j]=$(printf '%q' "${COMPREPLY[j]}"); done
} &&
  complete -F _quillmot quillmot
