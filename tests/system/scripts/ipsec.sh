# ipsec.sh SERVER_ROOT CLIENT_ROOT WORK: starts strongSwan with SERVER_ROOT's files in a
# server namespace (10.10.10.1) and reports what it loaded; then a second strongSwan with
# CLIENT_ROOT's files in a client namespace (10.10.10.5) brings up its connection "l2tp"
# and the script reports how far IKE and quick mode got.
source "$(dirname "$0")/lib.sh"
here=$(dirname "$0")
server_root=$1
client_root=$2
work=$3

client_server_link

ip netns exec server bash "$here/ipsec_node.sh" "$server_root" "$work/server-etc" \
  > "$work/server.log" 2>&1 &
server=$!
ip netns exec client bash "$here/ipsec_node.sh" "$client_root" "$work/client-etc" \
  > "$work/client.log" 2>&1 &
client=$!

# charon's log reaches the file only when it exits (stdout is block-buffered), so
# readiness and state are asked over the stroke socket and the log is read at the end.
in_node() { local pid=$1; shift; nsenter -t "$pid" -m -n "$@"; }
has_conn() { in_node "$1" ipsec statusall 2>/dev/null | grep -q "^ *$2:"; }
if ! wait_until 15 has_conn $server L2TP-PSK; then
  in_node $server ipsec stop > /dev/null 2>&1
  wait $server
  # Without XFRM netlink charon cannot run at all; the configuration is then never read.
  if grep -q "unable to create XFRM\|plugin 'kernel-netlink' failed" "$work/server.log"; then
    skip "charon cannot reach the kernel's IPsec interface: $(grep -m1 'XFRM\|kernel-netlink' "$work/server.log")"
  fi
fi
wait_until 15 has_conn $client l2tp ||
  { fact error "the client's strongSwan did not load its connection"; cat "$work/client.log"; exit 1; }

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
