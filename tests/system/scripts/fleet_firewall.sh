# fleet_firewall.sh RULESET WORK: a member of a fleet with the installer's RULESET, between a VPN
# user (the client namespace, 10.10.10.5, as a PPP session's address is forwarded) and the hub
# (the hub namespace at 10.77.0.1, behind the member's own "wg-fleet", 10.77.0.2). Reports what
# reached the link from the VPN user, and what reached a RADIUS port from root and from
# nobody, on loopback and across the link.
source "$(dirname "$0")/lib.sh"
ruleset=$1
work=$2

for ns in client member hub; do
  ip netns add $ns && ip -n $ns link set lo up || skip "cannot make network namespaces"
done
ip -n member link add to-client type veth peer name eth0 netns client &&
  ip -n member link add wg-fleet type veth peer name eth0 netns hub ||
  skip "no veth support in this kernel"
ip -n member addr add 10.10.10.1/24 dev to-client
ip -n member addr add 10.77.0.2/24 dev wg-fleet
ip -n client addr add 10.10.10.5/24 dev eth0
ip -n hub addr add 10.77.0.1/24 dev eth0
for link in "member to-client" "member wg-fleet" "client eth0" "hub eth0"; do
  set -- $link
  ip -n "$1" link set "$2" up
done
ip -n client route add default via 10.10.10.1
ip -n hub route add 10.10.10.0/24 via 10.77.0.2
ip netns exec member sysctl -qw net.ipv4.ip_forward=1 || skip "cannot switch on forwarding"
ip netns exec member nft -f "$ruleset" 2>&1
fact nft-status $?

# listen NETNS ADDRESS PORT: counts the datagrams that arrive there for two seconds, into
# WORK/got-ADDRESS-PORT.
listen() {
  ip netns exec "$1" python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
s.settimeout(0.1)
n, end = 0, time.time() + 2
while time.time() < end:
    try:
        s.recv(100)
        n += 1
    except socket.timeout:
        pass
open("%s/got-%s-%s" % (sys.argv[3], sys.argv[1], sys.argv[2]), "w").write(str(n))
' "$2" "$3" "$work" &
}
# send NETNS AS ADDRESS PORT: one datagram, as that user.
send() {
  ip netns exec "$1" setpriv --reuid="$2" --regid="$2" --clear-groups \
    bash -c "echo request > /dev/udp/$3/$4" 2>/dev/null
}
got() { cat "$work/got-$1-$2"; }
listen hub 10.77.0.1 9001
listen hub 10.77.0.1 9002
listen member 10.10.10.1 9003
listen member 10.77.0.2 9004
listen member 127.0.0.1 1812
listen hub 10.77.0.1 1812
listen member 127.0.0.1 1813
listen hub 10.77.0.1 1814
listen hub 10.77.0.1 3799
wait_until 5 listening u 3799 hub && wait_until 5 listening u 1813 member ||
  { fact error "the listeners did not start"; exit 1; }
sleep 0.3
send member 0 10.77.0.1 9001
send client 0 10.77.0.1 9002
send client 0 10.10.10.1 9003
send client 0 10.77.0.2 9004
send member 0 127.0.0.1 1812
send member 0 10.77.0.1 1812
send member 65534 127.0.0.1 1813
send member 65534 10.77.0.1 1814
send member 65534 10.77.0.1 3799
wait
fact member-to-hub "$(got 10.77.0.1 9001)"
fact client-to-hub "$(got 10.77.0.1 9002)"
fact client-to-member "$(got 10.10.10.1 9003)"
fact client-to-member-link "$(got 10.77.0.2 9004)"
fact root-sends "$(got 127.0.0.1 1812)/$(got 10.77.0.1 1812)"
fact nobody-sends "$(got 127.0.0.1 1813)/$(got 10.77.0.1 1814)/$(got 10.77.0.1 3799)"
ip netns exec member nft list ruleset
