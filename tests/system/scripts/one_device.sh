# one_device.sh ROOT WORK: the installer's files (ROOT/etc) over a private /etc, and PPP links
# made of veth interfaces, each with a stand-in pppd (named pppd, with its /run/<link>.pid)
# that removes its link when told to end. Debian's own /etc/ppp/ip-pre-up then runs for a new
# login, as pppd runs it, and the facts say which stand-ins ended and how long it took.
source "$(dirname "$0")/lib.sh"
root=$1
work=$2
private_etc "$work/etc"
install_generated "$root"
[ -x /etc/ppp/ip-pre-up ] || skip "no /etc/ppp/ip-pre-up (the ppp package)"

# A stand-in pppd for LINK: it ends on TERM and its link goes with it; "stuck" ignores TERM.
cat > "$work/pppd" <<'PPPD'
#!/bin/bash
if [ "$2" = stuck ]; then trap '' TERM; else trap 'ip link del "$1"; kill $!; exit 0' TERM; fi
sleep 120 &
wait
while :; do wait; done
PPPD
chmod 755 "$work/pppd"

declare -A pids
# link NAME LOCAL PEER up|down [stuck]
link() {
  ip link add "$1" type veth peer name "v$1" && ip addr add "$2" peer "$3/32" dev "$1" || exit 1
  [ "$4" = up ] && ip link set "$1" up
  "$work/pppd" "$1" "${5:-}" &
  pids[$1]=$!
  echo "$!" > "/run/$1.pid"
  wait_until 5 test "$(cat /proc/$!/comm 2>/dev/null)" = pppd || exit 1
}
link ppp0 10.10.10.1 10.10.10.2 up           # the account's session on another device
link ppp1 10.10.10.1 10.10.10.11 up          # someone else
link ppp2 172.16.0.1 10.10.10.2 up           # another server's link to the same address
link ppp3 10.10.10.1 10.10.10.2 down         # the new login
link ppp4 10.10.10.1 10.10.10.2 down         # a second new login, still in this step
link ppp5 192.168.30.1 192.168.30.7 up stuck # a PPTP session whose pppd hangs
link ppp6 192.168.30.1 192.168.30.7 down     # that account's new login
# The kernel removes a PPP link when its pppd dies, even of KILL; a veth needs help.
(while kill -0 "${pids[ppp5]}" 2>/dev/null; do sleep 0.1; done; ip link del ppp5) &

ended() { kill -0 "${pids[$1]}" 2>/dev/null && echo no || echo yes; }
pre_up() {  # pre_up LINK LOCAL PEER: as pppd runs it, with an empty environment
  local start=${EPOCHREALTIME/./}
  env -i /etc/ppp/ip-pre-up "$1" /dev/pts/9 0 "$2" "$3" ""
  fact "$1-status" $?
  fact "$1-seconds" $(((${EPOCHREALTIME/./} - start) / 1000000))
}
pre_up ppp3 10.10.10.1 10.10.10.2
sleep 0.3  # a stand-in that was told to end has gone by now
for l in ppp0 ppp1 ppp2 ppp4 ppp5; do fact "$l-ended" "$(ended $l)"; done
ip link show dev ppp0 >/dev/null 2>&1 && fact ppp0-link yes || fact ppp0-link no
pre_up ppp6 192.168.30.1 192.168.30.7
sleep 0.3
fact ppp5-ended "$(ended ppp5)"
ip link show dev ppp5 >/dev/null 2>&1 && fact ppp5-link yes || fact ppp5-link no
kill -KILL "${pids[@]}" 2>/dev/null
exit 0
