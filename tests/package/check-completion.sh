#!/usr/bin/env bash
# The bash completion file as a user's bash runs it: bash-completion's own functions loaded, the
# file sourced, its function called with COMP_WORDS as bash sets them, and COMPREPLY compared,
# for option names, the values of -Q and -F, hosts and LDAP schemes after -S, files after -o and
# local groups.
#   check-completion.sh COMPLETION_FILE
set -euo pipefail
file=$(readlink -f "${1:?the completion file}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'root:x:0:\nstaff:x:50:alice\nstudents:x:51:\nDomain Users:x:513:\n' >"$work/group"
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$work/passwd"
printf '10.0.0.5 dc01.quill.test dc01\n10.0.0.6 files02\n' >"$work/hosts"
touch "$work/listing.csv"
nss_wrapper=$(ls /usr/lib/*/libnss_wrapper.so | head -n 1)

# complete WORD... : what completing the last word gives, one per line, sorted.
complete_words() {
  env -i HOME="$work" PATH=/usr/bin:/bin HOSTFILE="$work/hosts" LD_PRELOAD="$nss_wrapper" \
    NSS_WRAPPER_GROUP="$work/group" NSS_WRAPPER_PASSWD="$work/passwd" \
    bash --norc --noprofile -c '
      cd "$HOME"
      source /usr/share/bash-completion/bash_completion
      source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
      COMP_LINE="$*"; COMP_LINE=${COMP_LINE// = /=}; COMP_POINT=${#COMP_LINE}
      _quillmot quillmot "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      printf "%s\n" "${COMPREPLY[@]}" | sort' bash "$file" "$@"
}

failures=0
expect() {  # expect "WANTED LINES" WORD...
  local wanted=$1; shift
  local got
  got=$(complete_words "$@")
  if [ "$got" != "$wanted" ]; then
    printf 'check-completion: [%s] gave [%s], wanted [%s]\n' "$*" "${got//$'\n'/ }" \
      "${wanted//$'\n'/ }"
    failures=$((failures + 1))
  fi
}
expect $'--field-delimiter=\n--format=' quillmot --f
expect $'--query=' quillmot --qu
expect $'csv\njson' quillmot -F ''
expect $'json' quillmot --format = j
expect $'d\ni\nm\nn' quillmot -Q ''
expect $'m' quillmot --query m
expect $'dc01\ndc01.quill.test' quillmot -S dc
expect $'ldap://\nldaps://' quillmot -S ld
# What bash replaces: the part of the address after its colon.
expect $'//dc01\n//dc01.quill.test' quillmot --server ldaps://dc
expect $'//files02' quillmot -S ldap://f
expect $'listing.csv' quillmot -o list
expect '' quillmot --timeout ''
expect $'--no-anonymous' quillmot --no
expect $'--local-groups' quillmot -Q m --lo
expect $'staff\nstudents' quillmot -Q i st
expect $'Domain\\ Users' quillmot Do
expect '' quillmot -S dc01 st
expect '' quillmot --server=dc01 st
expect '' quillmot -d ''
expect $'--help' quillmot -Q i --he
expect $'--field-delimiter=\n--format=\n--help\n--integer-quote=\n--local-groups\n--member-delimiter=\n--nested\n--no-anonymous\n--output=\n--query=\n--record-delimiter=\n--server=\n--string-quote=\n--timeout=\n--version\n-F\n-Q\n-S\n-d\n-h\n-i\n-m\n-o\n-q\n-r\n-v' quillmot -
[ "$failures" -eq 0 ] && echo "bash completion: 21 cases as a user's bash completes them"
exit "$failures"
