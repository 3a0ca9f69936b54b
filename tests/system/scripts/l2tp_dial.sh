# l2tp_dial.sh ROOT WORK: xl2tpd with the installer's files (ROOT/etc) as the server
# (10.10.10.1), and a second xl2tpd as the client (10.10.10.5) that dials in at once.
# Reports how far the tunnel and the call got and what became of the pppd the server
# started for the call. The client's pppd is a stand-in: only the server side is tested.
source "$(dirname "$0")/lib.sh"
here=$(dirname "$0")
root=$1
work=$2

client_server_link

cat > "$work/lac.conf" <<CONF
[lac server]
lns = 10.10.10.1
ppp debug = yes
pppoptfile = $work/options.lac
length bit = yes
autodial = yes
CONF
printf 'noauth\ndebug\n' > "$work/options.lac"
# The client's own pppd would fail here too and hang up before the server's pppd is done;
# a stand-in that just holds the line keeps the call open.
printf '#!/bin/sh\nexec sleep 60\n' > "$work/holding-pppd"
chmod 755 "$work/holding-pppd"

ip netns exec server bash "$here/xl2tpd_node.sh" "$work/server-etc" "$root" \
  /etc/xl2tpd/xl2tpd.conf > "$work/server.log" 2>&1 &
server=$!
wait_until 10 listening u 1701 server ||
  { fact error "the server's xl2tpd does not listen"; cat "$work/server.log"; exit 1; }
ip netns exec client bash "$here/xl2tpd_node.sh" "$work/client-etc" "" "$work/lac.conf" \
  "$work/holding-pppd" > "$work/client.log" 2>&1 &
client=$!

call_up() { grep -q "Call established with" "$work/server.log"; }
pppd_done() { grep -q "pppd exited for call" "$work/server.log"; }
# Without PPP in the kernel the server's pppd ends at once; with it, it stays for the call.
wait_until 15 call_up && wait_until 5 pppd_done
kill $server $client 2>/dev/null
wait

log=$work/server.log
grep -q "Connection established to 10.10.10.5" "$log" && fact tunnel yes || fact tunnel no
call_up && fact call yes || fact call no
# xl2tpd prints pppd's arguments one to a line, each in double quotes.
fact pppd-args "$(sed -n '/start_pppd: I.m running:/,/Call established/p' "$log" |
  grep -o '"[^"]*"' | tr -d '"' | tr '\n' ' ')"
fact pppd-said "$(grep -m1 '^/usr/sbin/pppd:' "$log")"
fact pppd-exit "$(grep -o 'pppd exited for call [0-9]* with code [0-9]*' "$log" | awk '{print $NF}')"
echo "== server"; cat "$log"
echo "== client"; cat "$work/client.log"
exit 0
