# ppp_capacity.sh ROOT WORK N: how many sessions at once xl2tpd and pptpd with the installer's
# files (ROOT/etc) take before they refuse one. The server's pppd is a stand-in that holds the
# line, so the count is the daemons' own: pptpd's connection slots and xl2tpd's address pool.
source "$(dirname "$0")/lib.sh"
here=$(dirname "$0")
root=$1
work=$2
n=$3
printf '#!/bin/sh\nexec sleep 600\n' > "$work/holding-pppd"
chmod 755 "$work/holding-pppd"

started=$SECONDS
# PPTP: N control connections from 127.0.0.1, each opened with a Start-Control-Connection-
# Request and held. pptpd's manager closes one at once when it has no slot left for it.
ip netns add pptp && ip -n pptp link set lo up || skip "cannot make a network namespace"
ip netns exec pptp bash -c "source '$here/lib.sh'; private_etc '$work/pptp-etc'; \
  install_generated '$root'; mount --bind '$work/holding-pppd' /usr/sbin/pppd; \
  exec pptpd -f -c /etc/pptpd.conf" > "$work/pptpd.log" 2>&1 &
wait_until 10 listening t 1723 pptp || { fact error "pptpd does not listen"; exit 1; }
ip netns exec pptp python3 - "$n" <<'PY'
import socket, struct, sys, time
n = int(sys.argv[1])
# RFC 2637: length, message type 1 (control), magic cookie, SCCRQ (1), version 1.0, framing and
# bearer capabilities, channels, firmware, host and vendor names.
sccrq = struct.pack("!HHIHHHHIIHH64s64s", 156, 1, 0x1A2B3C4D, 1, 0, 0x0100, 0, 1, 1, 0, 0,
                    b"capacity", b"test")
held, answered, refused = [], 0, 0
for _ in range(n):
    try:
        s = socket.create_connection(("127.0.0.1", 1723), timeout=10)
    except OSError:
        # pptpd takes no more connections at all: this one and the rest are refused.
        refused = n - answered
        break
    s.sendall(sccrq)
    reply = b""
    try:
        while len(reply) < 16:
            part = s.recv(156 - len(reply))
            if not part:
                break
            reply += part
    except socket.timeout:
        pass
    # SCCRP (2) with result code 1: the connection has its slot.
    if len(reply) >= 16 and struct.unpack("!H", reply[8:10])[0] == 2 and reply[14] == 1:
        answered += 1
        held.append(s)
    else:
        refused += 1
        s.close()
print(f"@pptp-answered {answered}")
print(f"@pptp-refused {refused}")
PY

# L2TP: waves of 16 tunnels, each with one call: a client xl2tpd a wave, each from an address
# of its own (separate devices), whose lacs all dial at once. A client xl2tpd with more
# tunnels, on a busy machine, can answer the server too late and lose one to its retries.
# xl2tpd picks each tunnel's ID at random and never checks it against those in use; two of a
# few hundred tunnels sharing one on the server is a fair chance, and it finds a tunnel by its
# ID alone, so the two tunnels' messages reach one of them. A device then dials again, as a phone does: so do these
# lacs. Every line the server holds is one of its stand-in pppds (named server-line), which
# xl2tpd kills when the call ends: they are what is counted. The two dials past the range come
# last, on their own and never again, so each refusal is counted once.
client_server_link
cp "$(command -v sleep)" "$work/server-line"
printf '#!/bin/sh\nexec %q 600\n' "$work/server-line" > "$work/server-pppd"
chmod 755 "$work/server-pppd"
printf 'noauth\n' > "$work/options.lac"
ip netns exec server bash "$here/xl2tpd_node.sh" "$work/server-etc" "$root" \
  /etc/xl2tpd/xl2tpd.conf "$work/server-pppd" > "$work/server.log" 2>&1 &
wait_until 10 listening u 1701 server || { fact error "the server's xl2tpd does not listen"; exit 1; }
lines() { pgrep -cx server-line; }
refusals() { grep -c "Out of IP addresses" "$work/server.log"; }
at_least() { [ "$("$1")" -ge "$2" ]; }
in_range=$((n < 254 ? n : 254))
dialed=0 wave=0
while [ "$dialed" -lt "$n" ]; do
  wave=$((wave + 1))
  if [ "$dialed" -lt "$in_range" ]; then
    size=$((in_range - dialed < 16 ? in_range - dialed : 16))
    redial='redial = yes\nredial timeout = 2\nmax redials = 3\n'
  else
    size=$((n - dialed)) redial=''
  fi
  ip -n client addr add "10.10.10.$((100 + wave))/24" dev eth0
  {
    printf '[global]\nlisten-addr = 10.10.10.%d\n' $((100 + wave))
    for i in $(seq "$size"); do
      printf "[lac c%d]\\nlns = 10.10.10.1\\npppoptfile = %s\\nautodial = yes\\n$redial" \
        "$i" "$work/options.lac"
    done
  } > "$work/lac$wave.conf"
  ip netns exec client bash "$here/xl2tpd_node.sh" "$work/client$wave-etc" "" \
    "$work/lac$wave.conf" "$work/holding-pppd" > "$work/client$wave.log" 2>&1 &
  dialed=$((dialed + size))
  if [ "$dialed" -le "$in_range" ]; then
    wait_until 90 at_least lines "$dialed" || { fact error "wave $wave: not every call answered"; break; }
  else
    wait_until 60 at_least refusals $((dialed - in_range)) ||
      { fact error "wave $wave: the dials past the range not refused"; break; }
  fi
done
fact l2tp-seconds $((SECONDS - started))
fact l2tp-calls "$(lines)"
fact l2tp-refused "$(refusals)"
fact l2tp-redials "$(cat "$work"/client*.log | grep -c "Will redial")"
echo "== what went wrong on the server's xl2tpd, if anything"
sed 's/^xl2tpd\[[0-9]*\]: //' "$work/server.log" |
  grep -iE "out of|no available|retries|closed|bad|error|unable|can.?not" | sort | uniq -c | head -20
exit 0
