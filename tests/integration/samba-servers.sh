#!/usr/bin/env bash
# Provisions, starts and stops the two real servers the remote-directory tests talk to:
#   - a Samba Active Directory domain controller on 127.0.0.1 (3000 bulk groups and a few odd ones),
#   - a classic standalone smbd with a tdbsam database on 127.0.0.2, whose domain groups are
#     group mappings (700, so that an enumeration takes several batches),
#   - beside it, on 127.0.0.2:389, OpenLDAP's slapd: an LDAP server that is no AD domain controller.
# Everything lives below STATE_DIR. The suite runs this inside a network namespace of its own
# (test-network.sh), where the addresses are the namespace's loopback's and Samba's run-time
# directory the build tree's: nothing of the machine's own network, services or Samba is touched.
#
#   samba-servers.sh start STATE_DIR     (writes STATE_DIR/ready when both answer)
#   samba-servers.sh stop STATE_DIR
set -euo pipefail

action=${1:?start or stop}
state=${2:?state directory}
mkdir -p "$state"
state=$(cd "$state" && pwd)
dc=$state/dc
classic=$state/classic

DC_PASSWORD='Quill!Admin2026'
CLASSIC_USER=quilltest
CLASSIC_PASSWORD='Quill!Pass2026'
CLASSIC_GROUPS=700
BULK_GROUPS=${QUILLMOT_BULK_GROUPS:-3000}
# Accounts beyond the tests' own, for benchmarks of a domain's size (QUILLMOT_BULK_USERS=100000).
BULK_USERS=${QUILLMOT_BULK_USERS:-0}
NSS_WRAPPER=$(ls /usr/lib/*/libnss_wrapper.so 2>/dev/null | head -n 1)

log() { printf 'samba-servers: %s\n' "$*" >&2; }

stop_pidfile() {
  local file=$1
  [ -f "$file" ] || return 0
  local pid
  pid=$(cat "$file" 2>/dev/null || true)
  # Each server runs in a session of its own: the whole process group goes, workers included.
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
  fi
  rm -f "$file"
}

stop_all() {
  rm -f "$state/ready"
  stop_pidfile "$state/dc.pid"
  stop_pidfile "$state/classic.pid"
  stop_pidfile "$state/slapd.pid"
  # smbd starts its RPC helpers in sessions of their own.
  pkill -f -- "--configfile=$classic/smb.conf" 2>/dev/null || true
  pkill -f -- "--configfile=$dc/etc/smb.conf" 2>/dev/null || true
}

wait_for() {
  local what=$1; shift
  for _ in $(seq 1 120); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.5
  done
  log "$what did not come up"
  return 1
}

# A CA of the tests' own and the DC's certificate from it, for 127.0.0.1 and dc.quill.test: LDAPS
# is verified against it, and refused without it (or under another name, as localhost).
make_certificates() {
  local tls=$dc/tls
  mkdir -p "$tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Quillmot test CA" \
    -keyout "$tls/ca-key.pem" -out "$tls/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=dc.quill.test" \
    -keyout "$tls/key.pem" -out "$tls/dc.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:dc.quill.test\n' >"$tls/san.ext"
  openssl x509 -req -in "$tls/dc.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca-key.pem" \
    -CAcreateserial -days 30 -extfile "$tls/san.ext" -out "$tls/cert.pem" 2>/dev/null
  chmod 600 "$tls/key.pem"
}

provision_dc() {
  rm -rf "$dc"
  mkdir -p "$dc/run"
  make_certificates
  samba-tool domain provision --targetdir="$dc" --realm=QUILL.TEST --domain=QUILL \
    --server-role=dc --dns-backend=NONE --host-ip=127.0.0.1 --adminpass="$DC_PASSWORD" \
    --option="interfaces=127.0.0.1" --option="bind interfaces only=yes" \
    --option="log file=$dc/log.%m" --option="pid directory=$dc/run" \
    --option="tls enabled=yes" --option="tls keyfile=$dc/tls/key.pem" \
    --option="tls certfile=$dc/tls/cert.pem" --option="tls cafile=$dc/tls/ca.pem" \
    >"$state/dc-provision.log" 2>&1
  # Bulk groups straight into the offline database: seconds, where samba-tool takes minutes.
  python3 - "$dc/bulk.ldif" "$BULK_GROUPS" "$BULK_USERS" <<'PY'
import base64, sys
path, count, users = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
base = "CN=Users,DC=quill,DC=test"
def entry(name, description):
    escaped = "".join("\\" + c if c in ',+"\\<>;=#' else c for c in name)
    dn = "CN=%s,%s" % (escaped, base)
    b64 = lambda s: base64.b64encode(s.encode()).decode()
    return ("dn:: %s\nobjectClass: group\nsAMAccountName:: %s\ndescription:: %s\n\n"
            % (b64(dn), b64(name), b64(description)))
with open(path, "w") as out:
    for i in range(count):
        out.write(entry("bulk%04d" % i, "Bulk group %d" % i))
    out.write(entry("Gruppe M\u00fcller \u2603", 'Team "Ops", night shift'))
    for i in range(users):
        out.write("dn: CN=bulkuser%06d,%s\nobjectClass: user\nsAMAccountName: bulkuser%06d\n\n"
                  % (i, base, i))
    out.write(entry("R&D 'core' team", 'desc, with "quotes"'))
PY
  # Users and memberships: groups of 0, 1, 300, 1,000 and 1,001 members, one holding a computer
  # and a nested group, users whose names hold a space or letters beyond ASCII; once the DC runs,
  # a user whose primary group is another than Domain Users, and one that no logon may read; groups
  # nested two deep and a cycle of two, a user in Domain Admins beside Administrator, and a
  # disabled account with a password.
  python3 - "$dc/members.ldif" <<'PY'
import base64, sys
users = "CN=Users,DC=quill,DC=test"
b64 = lambda s: base64.b64encode(s.encode()).decode()
def dn(name, where=users):
    return "CN=%s,%s" % (name.replace(",", "\\,"), where)
with open(sys.argv[1], "w") as out:
    def add(name, object_class, account, members=(), where=users, extra=""):
        out.write("dn:: %s\nobjectClass: %s\nsAMAccountName:: %s\n%s" %
                  (b64(dn(name, where)), object_class, b64(account), extra))
        for member in members:
            out.write("member:: %s\n" % b64(member))
        out.write("\n")
    people = ["member%04d" % i for i in range(2500)]
    for name in people:
        add(name, "user", name)
    add("Jane Doe", "user", "Jane Doe")
    add("Pat Primary", "user", "Pat Primary")
    add("Hidden Member", "user", "Hidden Member")
    add("Deep Member", "user", "Deep Member")
    add("Admin Deputy", "user", "Admin Deputy")
    add("J\u00f6rg M\u00fcller", "user", "J\u00f6rg M\u00fcller")
    add("WS01", "computer", "WS01$", where="CN=Computers,DC=quill,DC=test")
    add("Members none", "group", "Members none", extra="description: no members\n")
    add("Members one", "group", "Members one", [dn("Jane Doe")])
    add("Members 300", "group", "Members 300", [dn(p) for p in people[:300]])
    add("Members 1000", "group", "Members 1000", [dn(p) for p in people[:1000]])
    add("Members 1001", "group", "Members 1001", [dn(p) for p in people[:1001]])
    add("Members 2500", "group", "Members 2500", [dn(p) for p in people])
    add("Members primary", "group", "Members primary", [dn("Jane Doe"), dn("Pat Primary")])
    # Groups in groups: a user two deep below the top, and a cycle of two.
    add("Nest bottom", "group", "Nest bottom", [dn("Deep Member")])
    add("Nest middle", "group", "Nest middle", [dn("Nest bottom")])
    add("Nest top", "group", "Nest top", [dn("Nest middle"), dn("Jane Doe")])
    add("Cycle A", "group", "Cycle A", [dn("Jane Doe")])
    # A distribution group (global scope, no security): no listing of security groups has it.
    add("Mailing list", "group", "Mailing list", [dn("Jane Doe")], extra="groupType: 2\n")
    add("Cycle B", "group", "Cycle B", [dn("Cycle A"), dn("Pat Primary")])
    add("Members hidden", "group", "Members hidden", [dn("Jane Doe"), dn("Hidden Member")])
    add("Members mixed", "group", "Members mixed",
        [dn("Jane Doe"), dn("J\u00f6rg M\u00fcller"), dn("WS01", "CN=Computers,DC=quill,DC=test"),
         dn("Members one")])
PY
  ldbadd -H "$dc/private/sam.ldb" "$dc/bulk.ldif" "$dc/members.ldif" >"$state/dc-ldbadd.log" 2>&1
}

start_dc() {
  (cd "$dc" && exec setsid samba -s "$dc/etc/smb.conf" --foreground --no-process-group \
     >"$dc/samba.out" 2>&1 </dev/null) &
  echo $! >"$state/dc.pid"
  wait_for "the domain controller" \
    rpcclient -U "Administrator%$DC_PASSWORD" -c enumdomgroups 127.0.0.1
  # Its LDAP server comes up on its own, sometimes after SMB on a busy machine.
  wait_for "the domain controller's LDAP" ldapsearch -x -H ldap://127.0.0.1 -b "" -s base
  # What only a running DC does as Windows does: a primary group changed (a member of the group
  # first), and an account whose every property is denied to everyone (Administrator included).
  {
    samba-tool user setprimarygroup "Pat Primary" "Members primary" -H ldap://127.0.0.1 \
      -U "Administrator%$DC_PASSWORD" &&
      samba-tool group addmembers "Cycle A" "Cycle B" -H ldap://127.0.0.1 \
        -U "Administrator%$DC_PASSWORD" &&
      samba-tool group addmembers "Domain Admins" "Admin Deputy" -H ldap://127.0.0.1 \
        -U "Administrator%$DC_PASSWORD" &&
      samba-tool dsacl set --objectdn="CN=Hidden Member,CN=Users,DC=quill,DC=test" \
        --sddl="(D;;RP;;;WD)" -H ldap://127.0.0.1 -U "Administrator%$DC_PASSWORD" &&
      samba-tool user add "Off Duty" "$DC_PASSWORD" -H ldap://127.0.0.1 \
        -U "Administrator%$DC_PASSWORD" &&
      samba-tool user disable "Off Duty" -H ldap://127.0.0.1 -U "Administrator%$DC_PASSWORD"
  } >"$state/dc-online.log" 2>&1 || { log "changing the DC failed, see $state/dc-online.log"; return 1; }
}

classic_env() {
  env LD_PRELOAD="$NSS_WRAPPER" NSS_WRAPPER_PASSWD="$classic/passwd" \
    NSS_WRAPPER_GROUP="$classic/group" SELFTEST_WINBINDD_SOCKET_DIR="$classic/winbindd" \
    WINBINDD_SOCKET_DIR="$classic/winbindd" "$@"
}

provision_classic() {
  rm -rf "$classic"
  mkdir -p "$classic"/{private,lock,state,cache,run,winbindd,log}
  # The server's users and Unix groups come from nss_wrapper files, not the machine's database.
  cat >"$classic/passwd" <<PW
root:x:0:0:root:/root:/bin/sh
nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin
$CLASSIC_USER:x:3000:3000:Quill Test:/nonexistent:/usr/sbin/nologin
PW
  {
    echo "root:x:0:"
    echo "nogroup:x:65534:"
    echo "$CLASSIC_USER:x:3000:"
    for i in $(seq 1 "$CLASSIC_GROUPS"); do printf 'cgrp%03d:x:%d:\n' "$i" $((20000 + i)); done
    printf 'cgrputf:x:29999:\n'
  } >"$classic/group"
  cat >"$classic/smb.conf" <<CONF
[global]
  workgroup = CLASSIC
  netbios name = CLASSICSRV
  server role = standalone server
  passdb backend = tdbsam:$classic/private/passdb.tdb
  interfaces = 127.0.0.2
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  private dir = $classic/private
  lock directory = $classic/lock
  state directory = $classic/state
  cache directory = $classic/cache
  pid directory = $classic/run
  ncalrpc dir = $classic/run/ncalrpc
  winbindd socket directory = $classic/winbindd
  log file = $classic/log/log.%m
  guest account = nobody
  map to guest = never
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
CONF
  {
    for i in $(seq 1 "$CLASSIC_GROUPS"); do
      classic_env net -s "$classic/smb.conf" groupmap add ntgroup="Classic Group $i" \
        unixgroup="$(printf 'cgrp%03d' "$i")" type=domain comment="Comment, number \"$i\""
    done
    classic_env net -s "$classic/smb.conf" groupmap add ntgroup="Klasse $(printf 'Gr\xc3\xbc\xc3\x9fe')" \
      unixgroup=cgrputf type=domain comment="$(printf 'Sch\xc3\xb6n')"
    printf '%s\n%s\n' "$CLASSIC_PASSWORD" "$CLASSIC_PASSWORD" |
      classic_env smbpasswd -c "$classic/smb.conf" -s -a "$CLASSIC_USER"
  } >"$state/classic-provision.log" 2>&1
}

start_classic() {
  (cd "$classic" && exec env LD_PRELOAD="$NSS_WRAPPER" NSS_WRAPPER_PASSWD="$classic/passwd" \
     NSS_WRAPPER_GROUP="$classic/group" SELFTEST_WINBINDD_SOCKET_DIR="$classic/winbindd" \
     WINBINDD_SOCKET_DIR="$classic/winbindd" \
     setsid smbd -s "$classic/smb.conf" --foreground --no-process-group \
     >"$classic/smbd.out" 2>&1 </dev/null) &
  echo $! >"$state/classic.pid"
  wait_for "the classic server" \
    rpcclient -U "$CLASSIC_USER%$CLASSIC_PASSWORD" -c enumdomgroups 127.0.0.2
}

# An LDAP server with a directory of its own and none of AD's capabilities.
start_plain_ldap() {
  local dir=$state/slapd
  rm -rf "$dir"
  mkdir -p "$dir/db"
  cat >"$dir/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
pidfile $state/slapd.pid
modulepath /usr/lib/ldap
moduleload back_mdb
database mdb
suffix "dc=plain,dc=test"
rootdn "cn=admin,dc=plain,dc=test"
rootpw plain
directory $dir/db
CONF
  slapd -f "$dir/slapd.conf" -h ldap://127.0.0.2:389/ >"$dir/slapd.out" 2>&1
  wait_for "slapd" ldapsearch -x -H ldap://127.0.0.2 -b "" -s base
}

case $action in
  start)
    if [ "$(id -u)" -ne 0 ]; then
      log "needs root (servers on port 445)"
      exit 77
    fi
    stop_all
    # The classic server binds to 127.0.0.2, which must be an address of loopback here.
    addresses=$(ip addr show dev lo)
    case $addresses in
      *"inet 127.0.0.2/"*) ;;
      *) log "127.0.0.2 is no address of loopback here (run me through test-network.sh)"; exit 1 ;;
    esac
    provision_dc &
    dc_job=$!
    provision_classic
    wait "$dc_job" || { log "provisioning the DC failed, see $state/dc-*.log"; exit 1; }
    start_dc || exit 1
    start_classic || exit 1
    start_plain_ldap || exit 1
    cat >"$state/ready" <<READY
dc_host=127.0.0.1
dc_user=Administrator
dc_password=$DC_PASSWORD
dc_ca=$dc/tls/ca.pem
classic_host=127.0.0.2
classic_user=$CLASSIC_USER
classic_password=$CLASSIC_PASSWORD
plain_ldap=ldap://127.0.0.2
READY
    log "both servers are up"
    ;;
  stop)
    stop_all
    ;;
  *)
    log "unknown action $action"
    exit 2
    ;;
esac
