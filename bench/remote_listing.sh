#!/usr/bin/env bash
# The remote directory against rpcclient on the test domain controller, side by side: a listing
# (`quillmot -S 127.0.0.1 -Q i` against `rpcclient -c enumdomgroups`) and lookups of one group
# (`quillmot -S 127.0.0.1 -Q d NAME` against `rpcclient -c 'querygroup RID'`), for the first, a
# middle and the last group in the DC's order: medians of interleaved runs, wall time, CPU time and
# peak memory, and the ratios. Then every group with its members (`-Q m`) against the floor of
# the API (NetGroupEnum and NetGroupGetUsers straight in C, bench/members_floor.c) and against one
# rpcclient session running querygroupmem for each group, with an LDAP search of the same
# memberships (ldbsearch) beside them; the DC's groups of 1,001 and 2,500 members, which Samba's
# library cannot list, are cut to 1,000 for the run and given their members back after. Last, the
# same DC over LDAP (-S ldap://, -S ldaps://): every group with its members against the SAMR path,
# and listings against ldapsearch paged with the same attributes and the same logon. Starts the
# test servers when they are not running (root needed; QUILLMOT_BULK_GROUPS and
# QUILLMOT_BULK_USERS set the DC's size),
# and stops them again in that case.
#   bench/remote_listing.sh path/to/quillmot [runs]
# QUILLMOT_BENCH_ROWS=ldap runs the LDAP rows alone. QUILLMOT_BEFORE=path/to/another/quillmot adds
# a password's logon and a listing over ldap:// against that build (one from before a change to the
# logon, say).
set -euo pipefail
quillmot=$(realpath "${1:?path to quillmot}")
runs=${2:-7}
here=$(cd "$(dirname "$0")/.." && pwd)
servers=${QUILLMOT_SERVERS_DIR:-$(dirname "$quillmot")/tests/samba-servers}
# The servers, and every run against them, in a network namespace of the bench's own, as the
# suite has them: nothing of the machine's own network or Samba is touched.
if [ -z "${QUILLMOT_IN_TEST_NETWORK:-}" ]; then
  network=$here/tests/integration/test-network.sh
  "$network" create "$servers"
  status=0
  QUILLMOT_IN_TEST_NETWORK=1 "$network" exec "$servers" "$0" "$@" || status=$?
  "$network" delete "$servers" || true
  exit "$status"
fi
work=$(mktemp -d)
started=
cut_member=
# The members beyond the 1,000th of the groups of 1,001 and 2,500.
beyond_1000() { seq -f 'member%04g' 1000 "$1" | paste -sd,; }
cleanup() {
  if [ -n "$cut_member" ]; then
    samba-tool group addmembers "Members 1001" member1000 \
      -H ldap://127.0.0.1 -U "$credentials" >/dev/null 2>&1
    samba-tool group addmembers "Members 2500" "$(beyond_1000 2499)" \
      -H ldap://127.0.0.1 -U "$credentials" >/dev/null 2>&1
  fi
  [ -n "$started" ] && "$here/tests/integration/samba-servers.sh" stop "$servers"
  rm -rf "$work"
}
trap cleanup EXIT
if [ ! -f "$servers/ready" ]; then
  "$here/tests/integration/samba-servers.sh" start "$servers"
  started=yes
fi
password=$(sed -n 's/^dc_password=//p' "$servers/ready")
credentials="Administrator%$password"
export USER=$credentials

# Wall time from the shell's clock in microseconds, as time(1) gives it in hundredths: a lookup
# takes a few of those.
measure() {  # appends "wall cpu kilobytes" of one run to FILE
  local file=$1; shift
  local start=${EPOCHREALTIME/[.,]/}  # the separator is the locale's
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" >/dev/null 2>&1
  local end=${EPOCHREALTIME/[.,]/}
  awk -v us=$((end - start)) '{ printf "%.3f %.2f %s\n", us / 1e6, $1 + $2, $3 }' "$work/time" \
    >>"$file"
}
median_of() { cut -d' ' -f"$2" "$1" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "n/a" }'; }

# The DC's order, and the first and last groups in it.
"$quillmot" -S 127.0.0.1 -Q i -q '' -d '\t' >"$work/listing"
groups=$(wc -l <"$work/listing")
first=$(sed -n '1p' "$work/listing"); last=$(sed -n '$p' "$work/listing")
middle=$(sed -n "$(( (groups + 1) / 2 ))p" "$work/listing")

only_ldap=
[ "${QUILLMOT_BENCH_ROWS:-all}" = ldap ] && only_ldap=yes
printf 'remote directory, the test DC with %s groups, median of %s interleaved runs\n' "$groups" "$runs"
printf '%-34s %9s %9s %8s %8s %11s %11s %7s\n' "case" "quillmot" "rpcclient" "quillmot" \
  "rpcclient" "quillmot" "rpcclient" "ratio"
printf '%-34s %9s %9s %8s %8s %11s %11s %7s\n' "" "wall (s)" "wall (s)" "CPU (s)" "CPU (s)" \
  "peak (KiB)" "peak (KiB)" "(wall)"
# A row of quillmot against a peer: medians of interleaved runs, and the ratio of wall times.
pair() {  # pair LABEL -- COMMAND... -- PEER_COMMAND...
  local label=$1; shift; shift
  local mine=()
  while [ "$1" != -- ]; do mine+=("$1"); shift; done
  shift
  : >"$work/q"; : >"$work/r"
  for _ in $(seq 1 "$runs"); do
    measure "$work/q" "${mine[@]}"
    measure "$work/r" "$@"
  done
  printf '%-34s %9s %9s %8s %8s %11s %11s %7s\n' "$label" \
    "$(median_of "$work/q" 1)" "$(median_of "$work/r" 1)" "$(median_of "$work/q" 2)" \
    "$(median_of "$work/r" 2)" "$(median_of "$work/q" 3)" "$(median_of "$work/r" 3)" \
    "$(ratio "$(median_of "$work/q" 1)" "$(median_of "$work/r" 1)")"
}
row() {  # row LABEL -- QUILLMOT_ARGS... -- RPCCLIENT_COMMAND
  local label=$1; shift; shift
  local args=()
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  pair "$label" -- "$quillmot" -S 127.0.0.1 "${args[@]}" -- \
    rpcclient -U "$credentials" -c "$2" 127.0.0.1
}
if [ -z "$only_ldap" ]; then
row "listing, -Q i" -- -Q i -- enumdomgroups
row "lookup of the first group" -- -Q d "${first%$'\t'*}" -- "querygroup ${first##*$'\t'}"
row "lookup of a middle group" -- -Q d "${middle%$'\t'*}" -- "querygroup ${middle##*$'\t'}"
row "lookup of the last group" -- -Q d "${last%$'\t'*}" -- "querygroup ${last##*$'\t'}"
fi

# Every group with its members.
if "$quillmot" -S 127.0.0.1 -Q m "Members 1001" >/dev/null 2>&1; then :; else
  cut_member=yes
  samba-tool group removemembers "Members 1001" member1000 -H ldap://127.0.0.1 \
    -U "$credentials" >/dev/null
  samba-tool group removemembers "Members 2500" "$(beyond_1000 2499)" -H ldap://127.0.0.1 \
    -U "$credentials" >/dev/null
fi
if [ -z "$only_ldap" ]; then
cc -O2 -o "$work/members_floor" "$here/bench/members_floor.c" -lnetapi
rids=$(awk -F'\t' '{ printf "querygroupmem %s;", $2 }' "$work/listing")
rids=${rids%;}
printf '\nevery group with its members (-Q m), %s groups: quillmot | peer\n' "$groups"
pair "against the API's floor in C" -- "$quillmot" -S 127.0.0.1 -Q m -- \
  "$work/members_floor" 127.0.0.1
pair "against rpcclient querygroupmem" -- "$quillmot" -S 127.0.0.1 -Q m -- \
  rpcclient -U "$credentials" -c "$rids" 127.0.0.1
pair "against LDAP (ldbsearch member)" -- "$quillmot" -S 127.0.0.1 -Q m -- \
  ldbsearch -H ldap://127.0.0.1 -U "$credentials" '(objectClass=group)' sAMAccountName member
pair "peak: -Q m against -Q d" -- "$quillmot" -S 127.0.0.1 -Q m -- "$quillmot" -S 127.0.0.1 -Q d
fi

# Over LDAP, the same DC: sealed SASL (NTLM through SPNEGO), and a simple bind inside TLS. The
# peer is ldapsearch with the same logon, paged as AD needs, asking for the same attributes.
export LDAPTLS_CACERT=$(sed -n 's/^dc_ca=//p' "$servers/ready")
printf 'DOMAIN:%s:%s\n' Administrator "$password" >"$work/ntlm-user"
export NTLM_USER_FILE=$work/ntlm-user
attributes=(sAMAccountName objectSid description)
filter='(&(objectClass=group)(|(groupType=-2147483646)(groupType=-2147483640)))'
base=DC=quill,DC=test
printf '\nover LDAP, %s groups: quillmot | peer\n' "$groups"
pair "ldap:// -Q m against SAMR -Q m" -- "$quillmot" -S ldap://127.0.0.1 -Q m -- \
  "$quillmot" -S 127.0.0.1 -Q m
pair "ldap:// -Q d against ldapsearch" -- "$quillmot" -S ldap://127.0.0.1 -Q d -- \
  ldapsearch -LLL -Q -Y GSS-SPNEGO -O minssf=56 -H ldap://127.0.0.1 -E pr=1000/noprompt \
  -b "$base" "$filter" "${attributes[@]}"
pair "ldaps:// -Q d against ldapsearch" -- "$quillmot" -S ldaps://127.0.0.1 -Q d -- \
  ldapsearch -LLL -x -D Administrator@quill.test -w "$password" -H ldaps://127.0.0.1 \
  -E pr=1000/noprompt -b "$base" "$filter" "${attributes[@]}"
# A lookup is little but the connection, TLS and the bind: a request TLS writes in several
# records must not wait for the server's delayed acknowledgement (40 ms a request without
# TCP_NODELAY on the program's own socket).
pair "ldaps:// lookup against ldapsearch" -- "$quillmot" -S ldaps://127.0.0.1 -Q d "Domain Users" \
  -- ldapsearch -LLL -x -D Administrator@quill.test -w "$password" -H ldaps://127.0.0.1 \
  -b "$base" "(sAMAccountName=Domain Users)" "${attributes[@]}"
pair "peak: ldap:// -Q m against -Q d" -- "$quillmot" -S ldap://127.0.0.1 -Q m -- \
  "$quillmot" -S ldap://127.0.0.1 -Q d
# A password over ldap:// logs on with Kerberos (three KDC exchanges and a second connection):
# the logon (a lookup of one group is little else) and a whole listing, against another build.
if [ -n "${QUILLMOT_BEFORE:-}" ]; then
  before=$(realpath "$QUILLMOT_BEFORE")
  pair "logon: ldap:// -Q d GROUP vs before" -- "$quillmot" -S ldap://127.0.0.1 -Q d \
    "Domain Users" -- "$before" -S ldap://127.0.0.1 -Q d "Domain Users"
  pair "listing: ldap:// -Q d vs before" -- "$quillmot" -S ldap://127.0.0.1 -Q d -- \
    "$before" -S ldap://127.0.0.1 -Q d
fi
# Members through nested groups: one more paged search (every security group with its members)
# and each group's closure computed from it, against the direct members.
pair "ldap:// --nested -Q m against -Q m" -- "$quillmot" -S ldap://127.0.0.1 --nested -Q m -- \
  "$quillmot" -S ldap://127.0.0.1 -Q m
# The members as the domain counts them (by SID, primary groups too) against ldapsearch of the
# same searches: the accounts, and the groups with their member values' SIDs.
pair "ldap:// -Q m against ldapsearch" -- "$quillmot" -S ldap://127.0.0.1 -Q m -- \
  sh -c 'ldapsearch -LLL -Q -Y GSS-SPNEGO -O minssf=56 -H ldap://127.0.0.1 -E pr=1000/noprompt \
    -b "$0" "(objectClass=user)" sAMAccountName objectSid primaryGroupID &&
    ldapsearch -LLL -Q -Y GSS-SPNEGO -O minssf=56 -H ldap://127.0.0.1 -E pr=100/noprompt \
    -E "!1.2.840.113556.1.4.529=::MAMCAQE=" -b "$0" "$1" sAMAccountName objectSid description \
    "member;range=0-1499"' "$base" "$filter"
