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
# time is up. Counted by the clock: on a busy machine one try can take longer than 0.1 s.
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
