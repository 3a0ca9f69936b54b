# ppp_daemons.sh ROOT WORK: lays the installer's files (ROOT/etc) over a private /etc, then
# starts xl2tpd and pptpd in the foreground the way their units do, and has pppd parse the
# option file of each. Reports what listens and how pppd ended.
source "$(dirname "$0")/lib.sh"
root=$1
work=$2
private_etc "$work/etc"
install_generated "$root"

ports_of() {  # the local ports a process named $2 listens on, protocol $1 (t or u)
  ss -H -"$1"lnp | grep "\"$2\"" | awk '{print $4}' | sed 's/.*://' | sort -un | tr '\n' ' '
}

mkdir -p /run/xl2tpd
xl2tpd -D -c /etc/xl2tpd/xl2tpd.conf -p /run/xl2tpd.pid -C /run/xl2tpd/l2tp-control \
  > "$work/xl2tpd.log" 2>&1 &
xl2tpd=$!
pptpd -f -c /etc/pptpd.conf > "$work/pptpd.log" 2>&1 &
pptpd=$!
# Each daemon either listens or has given up on its file.
settled() {
  { [ -n "$(ports_of u xl2tpd)" ] || ! kill -0 $xl2tpd 2>/dev/null; } &&
    { [ -n "$(ports_of t pptpd)" ] || ! kill -0 $pptpd 2>/dev/null; }
}
wait_until 10 settled
fact xl2tpd-udp "$(ports_of u xl2tpd)"
fact pptpd-tcp "$(ports_of t pptpd)"
kill -0 $xl2tpd 2>/dev/null && fact xl2tpd-running yes || fact xl2tpd-running no
kill -0 $pptpd 2>/dev/null && fact pptpd-running yes || fact pptpd-running no
kill $xl2tpd $pptpd 2>/dev/null
wait

# dryrun: parse every option and stop before a link comes up. Without PPP in the kernel
# pppd stops one step earlier, after the files are parsed, with status 4.
pppd pty true file /etc/ppp/options.xl2tpd name l2tpd dryrun > "$work/pppd-l2tp.log" 2>&1
fact pppd-l2tp-status $?
pppd pty true file /etc/ppp/pptpd-options dryrun > "$work/pppd-pptp.log" 2>&1
fact pppd-pptp-status $?
for log in xl2tpd pptpd pppd-l2tp pppd-pptp; do echo "== $log"; cat "$work/$log.log"; done
exit 0
