#!/usr/bin/env bash
# A network of the test suite's own: a network namespace whose loopback holds the test servers,
# the relays, the silent listeners and every test that talks to them, so that nothing of the
# machine's own network, services or Samba is touched, and two builds' suites can run side by
# side. Each command runs there in a mount namespace of its own too, with Samba's run-time and
# cache directories (/run/samba, /var/cache/samba) replaced by the build tree's, which the
# servers and every Samba client share, and the machine's own Samba never sees, and host names
# looked up in /etc/hosts alone.
#
#   test-network.sh create STATE_DIR    the namespace, and what the machine looked like before
#   test-network.sh exec STATE_DIR COMMAND...
#                                       COMMAND inside; where there is no namespace (a test
#                                       binary asked for its tests' names at build time), as is
#   test-network.sh delete STATE_DIR    the namespace gone; fails when the machine's addresses,
#                                       listening sockets or Samba units differ from before
set -euo pipefail

action=${1:?create, exec or delete}
state=${2:?state directory}
mkdir -p "$state"
state=$(cd "$state" && pwd)
# One name for each build tree: a second clone's suite has a namespace of its own.
name=quillmot-$(printf '%s' "$state" | cksum | cut -d' ' -f1)

log() { printf 'test-network: %s\n' "$*" >&2; }

# What the suite must leave as it found it. Listeners on ports of the ephemeral range are left
# out: they are a running program's own (a test's listener, run beside the servers' start), never
# a service's.
snapshot() {
  ip -o addr | awk '{ $1 = ""; print }' | sort
  echo "--"
  read -r low high </proc/sys/net/ipv4/ip_local_port_range
  ss -Hltn | awk -v low="$low" -v high="$high" '{
    port = $4; sub(/.*:/, "", port); port += 0
    if (port < low || port > high) print $4 }' | sort -u
  echo "--"
  if command -v systemctl >/dev/null 2>&1; then
    for unit in smbd nmbd samba-ad-dc winbind; do
      printf '%s %s\n' "$unit" "$(systemctl is-active "$unit" 2>/dev/null || true)"
    done
  fi
}

exists() { ip netns list 2>/dev/null | awk '{ print $1 }' | grep -qx "$name"; }

case $action in
  create)
    if [ "$(id -u)" -ne 0 ]; then
      log "needs root (a network namespace)"
      exit 77
    fi
    snapshot >"$state/machine-before"
    exists && ip netns delete "$name"
    ip netns add "$name"
    ip -n "$name" link set lo up
    # Samba binds to an interface's address: the classic server's is loopback's second one.
    ip -n "$name" addr add 127.0.0.2/8 dev lo
    mkdir -p "$state/run-samba" "$state/cache-samba"
    # Host names from /etc/hosts alone: with no way out of the namespace, a DNS lookup would fail
    # now one way ("Name or service not known"), now another ("Temporary failure in name
    # resolution"), where the tests need the same answer every time.
    { grep -v '^hosts:' /etc/nsswitch.conf 2>/dev/null || true; echo 'hosts: files'; } \
      >"$state/nsswitch.conf"
    ;;
  exec)
    shift 2
    if ! exists; then exec "$@"; fi
    exec ip netns exec "$name" unshare --mount --propagation private -- /bin/sh -c '
      state=$1; shift
      for pair in "/run/samba:$state/run-samba" "/var/cache/samba:$state/cache-samba" \
                  "/etc/nsswitch.conf:$state/nsswitch.conf"; do
        [ -e "${pair%%:*}" ] && mount --bind "${pair#*:}" "${pair%%:*}"
      done
      exec "$@"' sh "$state" "$@"
    ;;
  delete)
    exists && ip netns delete "$name"
    [ -f "$state/machine-before" ] || exit 0
    if ! diff -u "$state/machine-before" <(snapshot) >"$state/machine-changes"; then
      log "the machine is not as the suite found it:"
      cat "$state/machine-changes" >&2
      exit 1
    fi
    ;;
  *)
    log "unknown action $action"
    exit 2
    ;;
esac
