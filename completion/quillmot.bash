# bash completion for quillmot(1): option names short and long, the values of -Q and -F, host
# names and LDAP schemes after -S, file names after -o, and the local machine's group names for
# the group when no server is named.
# Installed as share/bash-completion/completions/quillmot.

_quillmot() {
  local cur prev words cword split
  # An LDAP address holds a colon, where bash splits words: taken whole here, and what it
  # completes to trimmed back to the part after the colon, which is what bash replaces.
  _init_completion -s -n : || return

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
      # An LDAP address is a scheme before a host name: the hosts complete after it.
      case $cur in
        ldaps://*)
          _known_hosts_real -p ldaps:// -- "${cur#ldaps://}"
          __ltrim_colon_completions "$cur"
          ;;
        ldap://*)
          _known_hosts_real -p ldap:// -- "${cur#ldap://}"
          __ltrim_colon_completions "$cur"
          ;;
        *)
          _known_hosts_real -- "$cur"
          COMPREPLY+=($(compgen -W 'ldap:// ldaps://' -- "$cur"))
          [[ ${COMPREPLY[*]-} == *:// ]] && compopt -o nospace 2>/dev/null
          ;;
      esac
      return
      ;;
    -o | --output)
      _filedir
      return
      ;;
    --timeout)
      return
      ;;
    -q | --string-quote | -i | --integer-quote | -d | --field-delimiter | -r | \
      --record-delimiter | -m | --member-delimiter)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-Q -q -i -d -r -m -F -S -o -v -h --query= --string-quote=
      --integer-quote= --field-delimiter= --record-delimiter= --member-delimiter= --format=
      --server= --output= --timeout= --local-groups --nested --no-anonymous --version --help' -- "$cur"))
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
