# Sourced by every script here. It runs as process 1 of private pid, mount and network
# namespaces (see isolated_run.h): every mount below and every daemon started vanish with it.
set -uo pipefail
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# "@name value" lines are what the test reads; everything else is there for a failure report.
fact() { local name=$1; shift; echo "@$name $*"; }
skip() { fact skip "$*"; exit 77; }

# Daemons keep pid files, control sockets and named namespaces under /run.
mount -t tmpfs tmpfs /run || skip "cannot mount a private /run"
ip link set lo up || skip "cannot bring up lo in a private network namespace"

# private_etc DIR: a writable copy of the host's /etc that only this mount namespace sees.
private_etc() {
  cp -a /etc "$1" && mount --bind "$1" /etc || skip "cannot bind a private copy of /etc"
}

# install_generated ROOT: lays the installer's files (ROOT/etc/...) over the private /etc.
install_generated() {
  cp -a "$1/etc/." /etc/
}

# wait_until SECONDS COMMAND...: retries every 0.1 s until COMMAND succeeds; fails when the
# time is up. Counted by the clock: on a busy machine one try can take longer than 0.1 s. The
# arguments are expanded once, by the caller: a value to read at every try goes in a function
# or an eval'd string.
wait_until() {
  local deadline=$((${EPOCHREALTIME/./} + $1 * 1000000))
  shift
  until "$@"; do
    ((${EPOCHREALTIME/./} < deadline)) || return 1
    sleep 0.1
  done
}

# listening PROTO PORT [NETNS]: something listens on that port (PROTO is t or u).
listening() {
  if [ $# -gt 2 ]; then
    ip netns exec "$3" ss -H -"$1"ln "sport = :$2" | grep -q .
  else
    ss -H -"$1"ln "sport = :$2" | grep -q .
  fi
}

# Namespaces "server" (10.10.10.1 on to-client) and "client" (10.10.10.5 on eth0), one link.
client_server_link() {
  for ns in client server; do
    ip netns add $ns && ip -n $ns link set lo up || skip "cannot make network namespaces"
  done
  ip -n server link add to-client type veth peer name eth0 netns client ||
    skip "no veth support in this kernel"
  ip -n server addr add 10.10.10.1/24 dev to-client
  ip -n client addr add 10.10.10.5/24 dev eth0
  ip -n server link set to-client up
  ip -n client link set eth0 up
}

# ipsec_pair SERVER_ROOT CLIENT_ROOT WORK SERVER_CONN CLIENT_CONN: strongSwan's starter with
# SERVER_ROOT's files in the server namespace and with CLIENT_ROOT's in the client's, each over
# a private /etc and logging to WORK/server.log and WORK/client.log; waits until each has
# loaded its connection. Sets $server and $client to their process ids; in_node runs a command
# in a node's namespaces. charon's log reaches the file only when it exits (stdout is
# block-buffered), so readiness and state are asked over the stroke socket.
in_node() { local pid=$1; shift; nsenter -t "$pid" -m -n "$@"; }
has_conn() { in_node "$1" ipsec statusall 2>/dev/null | grep -q "^ *$2:"; }
ipsec_pair() {
  local here work=$3
  here=$(dirname "${BASH_SOURCE[0]}")
  client_server_link
  ip netns exec server bash "$here/ipsec_node.sh" "$1" "$work/server-etc" > "$work/server.log" 2>&1 &
  server=$!
  ip netns exec client bash "$here/ipsec_node.sh" "$2" "$work/client-etc" > "$work/client.log" 2>&1 &
  client=$!
  if ! wait_until 20 has_conn $server "$4"; then
    in_node $server ipsec stop > /dev/null 2>&1
    wait $server
    # Without XFRM netlink charon cannot run at all; the configuration is then never read.
    if grep -q "unable to create XFRM\|plugin 'kernel-netlink' failed" "$work/server.log"; then
      skip "charon cannot reach the kernel's IPsec interface: $(grep -m1 'XFRM\|kernel-netlink' "$work/server.log")"
    fi
    fact error "the server's strongSwan did not load $4"; cat "$work/server.log"; exit 1
  fi
  wait_until 20 has_conn $client "$5" ||
    { fact error "the client's strongSwan did not load $5"; cat "$work/client.log"; exit 1; }
}
