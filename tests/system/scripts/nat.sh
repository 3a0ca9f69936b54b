# nat.sh RULESET ECHO_TOOL L2TP_PORT PPTP_PORT: loads RULESET into a server namespace before
# its links exist (as at boot, when nftables.service runs before the NICs appear), then makes
# the links to a client (10.10.10.5) and a peer (198.51.100.2). Reports the source address
# that the peer's ECHO_TOOL (tcp_source_echo) saw for a TCP connection from the client, and
# how many plain UDP datagrams to each VPN port got through the server's input chain. The
# server's interface toward the peer is "to-peer".
source "$(dirname "$0")/lib.sh"
ruleset=$1
echo_tool=$2
l2tp_port=$3
pptp_port=$4

for ns in client server peer; do
  ip netns add $ns && ip -n $ns link set lo up || skip "cannot make network namespaces"
done

# A ruleset with only the kernel features ours relies on: if even this fails to load, the
# kernel lacks them and a failure of ours would prove nothing.
probe=$(ip netns exec server nft -f - 2>&1 <<'NFT'
table inet probe {
    chain input {
        type filter hook input priority 0;
        udp dport 1 meta ipsec missing drop
    }
    chain forward {
        type filter hook forward priority 0;
        ct state established,related accept
        ip saddr 10.0.0.0/24 accept
        udp dport {500,4500} accept
    }
}
table ip probe {
    chain postrouting {
        type nat hook postrouting priority 100;
        oifname "lo" masquerade
    }
}
NFT
) || skip "this kernel cannot load an nftables NAT ruleset: $probe"

ip netns exec server nft -f "$ruleset" 2>&1
fact nft-status $?
fact tables "$(ip netns exec server nft list tables | tr '\n' ' ')"

ip -n server link add to-client type veth peer name eth0 netns client &&
  ip -n server link add to-peer type veth peer name eth0 netns peer ||
  skip "no veth support in this kernel"
ip -n server addr add 10.10.10.1/24 dev to-client
ip -n server addr add 198.51.100.1/24 dev to-peer
ip -n client addr add 10.10.10.5/24 dev eth0
ip -n peer addr add 198.51.100.2/24 dev eth0
ip -n server link set to-client up
ip -n server link set to-peer up
ip -n client link set eth0 up
ip -n peer link set eth0 up
ip -n client route add default via 10.10.10.1
# The peer can answer the client directly, so a connection also works unmasqueraded and
# the address the peer reports is the whole difference.
ip -n peer route add 10.10.10.0/24 via 198.51.100.1
ip netns exec server sysctl -qw net.ipv4.ip_forward=1 || skip "cannot switch on forwarding"
ip netns exec server nft list ruleset

ip netns exec peer "$echo_tool" 8080 &
wait_until 5 listening t 8080 peer ||
  { fact error "the listener in the peer namespace did not start"; exit 1; }
seen=$(ip netns exec client timeout 5 bash -c \
  'exec 3<>/dev/tcp/198.51.100.2/8080 && read -r seen <&3 && echo "$seen"')
fact seen-source "${seen:-none}"

# A base chain after the ruleset's own input chain sees only what that chain let through.
ip netns exec server nft -f - <<NFT
table inet after {
    chain input {
        type filter hook input priority 10;
        udp dport $l2tp_port counter
        udp dport $pptp_port counter
    }
}
NFT
for port in "$l2tp_port" "$pptp_port"; do
  ip netns exec client bash -c "echo plain > /dev/udp/10.10.10.1/$port"
done
passed() {
  ip netns exec server nft list chain inet after input |
    sed -n "s/.*udp dport $1 counter packets \([0-9]*\).*/\1/p"
}
# Counting is synchronous with delivery on the veth, but allow the client's send to land.
wait_until 5 eval '[ "$(passed "$pptp_port")" = 1 ]'
fact udp-passed "$(passed "$l2tp_port")/$(passed "$pptp_port")"

# A live session: the server has sent from the L2TP port (as xl2tpd does), so conntrack knows
# the flow, and the client answers in clear, as it would once its SA went away. A chain ahead
# of the ruleset's counts what arrived as established; the later one what got through.
ip netns exec server nft -f - <<NFT
table inet before {
    chain input {
        type filter hook input priority -10;
        udp dport $l2tp_port ct state established counter
    }
}
NFT
before=$(passed "$l2tp_port")
ip netns exec client python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("10.10.10.5", 40000))
s.settimeout(5)
s.recvfrom(100)
for _ in range(3):
    s.sendto(b"plain", ("10.10.10.1", int(sys.argv[1])))
' "$l2tp_port" &
answer=$!
wait_until 5 listening u 40000 client ||
  { fact error "the client's socket did not start"; exit 1; }
ip netns exec server python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("10.10.10.1", int(sys.argv[1])))
s.sendto(b"hello", ("10.10.10.5", 40000))
' "$l2tp_port"
wait "$answer" || { fact error "the client got nothing from the server"; exit 1; }
established() {
  ip netns exec server nft list chain inet before input |
    sed -n 's/.*counter packets \([0-9]*\).*/\1/p'
}
wait_until 5 eval '[ "$(established)" = 3 ]'
fact established-arrived "$(established)"
fact established-passed "$(($(passed "$l2tp_port") - before))"
