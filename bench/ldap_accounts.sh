#!/usr/bin/env bash
# The memory and time of every group with its members over LDAP (-Q m) as a domain's accounts
# grow: the program against the scripted libldap of the tests, which answers as a DC of 3,000
# groups and of 2,500, 10,000 and 100,000 accounts, every one of them a member of Domain Users by
# its primary group, as in a real domain. The program's own peak and CPU, not a server's: a real DC
# of 100,000 accounts takes about two hours to provision here (ldbadd adds about 1,000 a minute).
#   bench/ldap_accounts.sh path/to/quillmot path/to/ldap-double-dir [runs]
set -euo pipefail
quillmot=$(realpath "${1:?path to quillmot}")
double=$(realpath "${2:?the folder of the scripted libldap.so.2}")
runs=${3:-5}
work=$(mktemp -d)
listener=
cleanup() { [ -n "$listener" ] && kill "$listener" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
# The program connects its socket before libldap is asked anything: a listener the kernel
# answers for, never read.
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(64)
print(s.getsockname()[1], flush=True); time.sleep(3600)' >"$work/port" &
listener=$!
while [ ! -s "$work/port" ]; do sleep 0.1; done
port=$(cat "$work/port")
median_of() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
printf 'every group with its members (-Q m), 3,001 groups, scripted DC, median of %s runs\n' "$runs"
printf '%10s %9s %8s %11s %9s\n' "accounts" "wall (s)" "CPU (s)" "peak (KiB)" "out (KiB)"
for accounts in 2500 10000 100000; do
  {
    printf 'group\tDomain Users\t513\t0\n'
    for i in $(seq 0 2999); do printf 'group\tg%04d\t%d\t%d\n' "$i" $((5000 + i)) $((i % 5)); done
    printf 'accounts\t%d\n' "$accounts"
  } >"$work/script"
  : >"$work/times"
  for _ in $(seq 1 "$runs"); do
    LD_LIBRARY_PATH=$double QUILLMOT_LDAP_SCRIPT=$work/script USER=% \
      /usr/bin/time -f '%e %U %S %M' -o "$work/time" \
      "$quillmot" -S "ldap://127.0.0.1:$port" -Q m >"$work/out"
    cat "$work/time" >>"$work/times"
  done
  printf '%10s %9s %8s %11s %9s\n' "$accounts" \
    "$(cut -d' ' -f1 "$work/times" | median_of)" \
    "$(awk '{ printf "%.2f\n", $2 + $3 }' "$work/times" | median_of)" \
    "$(cut -d' ' -f4 "$work/times" | median_of)" "$(( $(wc -c <"$work/out") / 1024 ))"
done
