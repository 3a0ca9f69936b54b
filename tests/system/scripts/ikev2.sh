# ikev2.sh SERVER_ROOT CLIENT_ROOT WORK: strongSwan with SERVER_ROOT's files (the installer's,
# with IKEv2) in a server namespace (10.10.10.1), and a second strongSwan with CLIENT_ROOT's
# files in a client namespace (10.10.10.5) that brings up its IKEv2 connection "ikev2" with
# EAP-MSCHAPv2. Reports whether the IKE SA came up, what it agreed on, the virtual address it
# got and how a refusal looked. IKE runs in user space, so all of this works without ESP in
# the kernel; only installing the CHILD_SA needs it.
source "$(dirname "$0")/lib.sh"
server_root=$1
client_root=$2
work=$3

ipsec_pair "$server_root" "$client_root" "$work" IKEv2-EAP ikev2

in_node $client timeout 60 ipsec up ikev2 > "$work/up.log" 2>&1
in_node $server ipsec statusall > "$work/status" 2>&1
in_node $client ipsec statusall > "$work/client-status" 2>&1
grep -q "IKEv2-EAP\[[0-9]*\]: ESTABLISHED" "$work/status" &&
  fact ike-established yes || fact ike-established no
fact ike-proposal "$(grep -m1 'ikev2\[[0-9]*\]: IKE proposal:' "$work/client-status" | sed 's/.*IKE proposal: *//')"
fact esp-proposal "$(grep -m1 'selected proposal: ESP:' "$work/up.log" | sed 's/.*selected proposal: ESP://')"
fact virtual-ip "$(grep -m1 'installing new virtual IP' "$work/up.log" | sed 's/.*virtual IP //')"
fact client-refused "$(grep -m1 -o 'no trusted RSA public key found for .*\|EAP-MS-CHAPv2 failed.*' "$work/up.log")"

in_node $server ipsec stop > /dev/null 2>&1
in_node $client ipsec stop > /dev/null 2>&1
wait
fact starter-complaints "$(grep '^#' "$work/server.log" | tr '\n' ';')"
fact conns-added "$(grep -o "added configuration '[^']*'" "$work/server.log" | sort -u | tr '\n' ';')"
fact eap-secrets "$(grep -c 'loaded EAP secret for' "$work/server.log")"
fact private-key "$(grep -m1 -o 'loaded RSA private key from .*' "$work/server.log")"
fact server-refused "$(grep -m1 -o 'EAP-MS-CHAPv2 verification failed.*' "$work/server.log")"
echo "== server"; cat "$work/server.log"
echo "== client up"; cat "$work/up.log"
exit 0
