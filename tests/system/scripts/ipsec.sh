# ipsec.sh SERVER_ROOT CLIENT_ROOT WORK: starts strongSwan with SERVER_ROOT's files in a
# server namespace (10.10.10.1) and reports what it loaded; then a second strongSwan with
# CLIENT_ROOT's files in a client namespace (10.10.10.5) brings up its connection "l2tp"
# and the script reports how far IKE and quick mode got.
source "$(dirname "$0")/lib.sh"
server_root=$1
client_root=$2
work=$3

ipsec_pair "$server_root" "$client_root" "$work" L2TP-PSK l2tp

in_node $server ipsec statusall > "$work/status" 2>&1
fact status-local "$(grep -m1 'L2TP-PSK: *local:' "$work/status" | sed 's/.*local: *//')"
fact status-child "$(grep -m1 'L2TP-PSK: *child:' "$work/status" | sed 's/.*child: *//')"

in_node $client timeout 60 ipsec up l2tp > "$work/up.log" 2>&1
in_node $server ipsec statusall > "$work/status-after" 2>&1
grep -q "L2TP-PSK\[[0-9]*\]: ESTABLISHED" "$work/status-after" &&
  fact ike-established yes || fact ike-established no
grep -q "selected proposal: ESP" "$work/up.log" &&
  fact quick-mode-agreed yes || fact quick-mode-agreed no
if grep -q "CHILD_SA l2tp{[0-9]*} established" "$work/up.log"; then
  fact child-sa established
elif grep -q "unable to install inbound and outbound IPsec SA" "$work/up.log"; then
  fact child-sa "kernel refused: $(grep -m1 'received netlink error' "$work/up.log")"
else
  fact child-sa not-established
fi

in_node $server ipsec stop > /dev/null 2>&1
in_node $client ipsec stop > /dev/null 2>&1
wait
# starter reports what it could not parse on lines starting with "#", and carries on.
fact starter-complaints "$(grep '^#' "$work/server.log" | tr '\n' ';')"
fact conn-added "$(grep -c "added configuration 'L2TP-PSK'" "$work/server.log")"
fact secrets "$(grep "loaded IKE secret for" "$work/server.log" | sed 's/.*loaded IKE secret for //' | sort -u | tr '\n' ';')"
echo "== server"; cat "$work/server.log"
echo "== status after dialling in"; cat "$work/status-after"
echo "== client up"; cat "$work/up.log"
exit 0
