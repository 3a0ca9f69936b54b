# one_device.sh ROOT WORK: the installer's files (ROOT/etc) over a private /etc, and
# PPP links made of veth interfaces, each with a stand-in pppd (named pppd, with its
# /run/<link>.pid) that removes its link when told to end. Debian's own /etc/ppp/ip-pre-up runs
# for each login as pppd runs it, with pppd's PEERNAME and PPPD_PID, and the facts say which
# stand-ins ended, how long it took and what the hook noted of each link.
source "$(dirname "$0")/lib.sh"
root=$1
work=$2
private_etc "$work/etc"
install_generated "$root"
[ -x /etc/ppp/ip-pre-up ] || skip "no /etc/ppp/ip-pre-up (the ppp package)"
records=/run/vpn-installer-sessions

# A stand-in pppd for LINK: it ends on TERM and its link goes with it. "stuck" ignores TERM;
# "becomes" turns into another program on TERM, keeping its pid, as a pid taken over would.
cat > "$work/pppd" <<'PPPD'
#!/bin/bash
case "$2" in
  stuck) trap '' TERM ;;
  becomes) trap 'exec -a not-pppd sleep 120' TERM ;;
  *) trap 'ip link del "$1"; kill $!; exit 0' TERM ;;
esac
sleep 120 &
wait
while :; do wait; done
PPPD
chmod 755 "$work/pppd"

declare -A pids
# Whether process PID runs the stand-in yet (a forked shell has its parent's name until exec):
# read at every try, not once when the wait begins.
is_pppd() { test "$(cat "/proc/$1/comm" 2>/dev/null)" = pppd; }
# link NAME LOCAL PEER [stuck|becomes]: a link that is still down, and its pppd.
link() {
  ip link add "$1" type veth peer name "v$1" && ip addr add "$2" peer "$3/32" dev "$1" ||
    { echo "cannot make link $1"; exit 1; }
  "$work/pppd" "$1" "${4:-}" &
  pids[$1]=$!
  echo "$!" > "/run/$1.pid"
  wait_until 10 is_pppd "$!" || { echo "the stand-in pppd of $1 did not start"; exit 1; }
}
ended() { kill -0 "${pids[$1]}" 2>/dev/null && echo no || echo yes; }
# login ACCOUNT LINK LOCAL PEER: pppd runs ip-pre-up with its own environment only, then
# brings the link up when it is still there.
login() {
  local start=${EPOCHREALTIME/./}
  env -i PEERNAME="$1" PPPD_PID="${pids[$2]}" /etc/ppp/ip-pre-up "$2" /dev/pts/9 0 "$3" "$4" ""
  fact "$2-status" $?
  fact "$2-seconds" $(((${EPOCHREALTIME/./} - start) / 1000000))
  sleep 0.3  # a stand-in that was told to end has gone by now
  [ "$(ended "$2")" = no ] && ip link set "$2" up
  fact "$2-record" "$( [ -f "$records/$2" ] && tr '\n' '|' < "$records/$2")"
}

link ppp0 10.10.10.1 10.10.10.2 && login carol ppp0 10.10.10.1 10.10.10.2     # carol's phone
link ppp1 10.10.10.1 10.10.10.11 && login alice11 ppp1 10.10.10.1 10.10.10.11 # someone else
link ppp2 172.16.0.1 10.10.10.2 && login carol ppp2 172.16.0.1 10.10.10.2     # another server
link ppp5 192.168.30.1 192.168.30.7 stuck && login dave ppp5 192.168.30.1 192.168.30.7
link ppp8 192.168.30.1 192.168.30.8 becomes && login erin ppp8 192.168.30.1 192.168.30.8
# A session from before the hook noted links: nobody knows whose it is.
link ppp10 10.10.10.1 10.10.10.12 && ip link set ppp10 up
# The kernel removes a PPP link when its pppd dies, even of KILL; a veth needs help.
(while kill -0 "${pids[ppp5]}" 2>/dev/null; do sleep 0.1; done; ip link del ppp5) &

link ppp4 10.10.10.1 10.10.10.2  # a second new login of carol's, still in this same step
link ppp3 10.10.10.1 10.10.10.2 && login carol ppp3 10.10.10.1 10.10.10.2   # carol's laptop
for l in ppp0 ppp1 ppp2 ppp4; do fact "$l-ended" "$(ended $l)"; done
ip link show dev ppp0 >/dev/null 2>&1 && fact ppp0-link yes || fact ppp0-link no

# dave's new login: his old pppd does not end when told, and is ended all the same.
link ppp6 192.168.30.1 192.168.30.7 && login dave ppp6 192.168.30.1 192.168.30.7
fact ppp5-ended "$(ended ppp5)"
ip link show dev ppp5 >/dev/null 2>&1 && fact ppp5-link yes || fact ppp5-link no

# erin's new login: her old pppd's pid is another program's by the time it would be killed.
link ppp9 192.168.30.1 192.168.30.8 && login erin ppp9 192.168.30.1 192.168.30.8
fact ppp8-comm "$(cat /proc/${pids[ppp8]}/comm 2>/dev/null)"

# An operator's account with "*" for its address lands on alice11's address, and on the one of
# the session nobody knows: both logins are refused, both sessions stay.
link ppp7 10.10.10.1 10.10.10.11 && login friend ppp7 10.10.10.1 10.10.10.11
link ppp11 10.10.10.1 10.10.10.12 && login friend ppp11 10.10.10.1 10.10.10.12
for l in ppp1 ppp7 ppp10 ppp11; do fact "$l-ended" "$(ended $l)"; done
kill -KILL "${pids[@]}" 2>/dev/null
exit 0
