# xl2tpd_node.sh COPY ROOT CONFIG [PPPD]: xl2tpd in the foreground reading CONFIG, with
# ROOT/etc (when ROOT is given) laid over a private copy (COPY) of /etc, and PPPD (when
# given) standing in for /usr/sbin/pppd. Run in a node's network namespace.
source "$(dirname "$0")/lib.sh"
private_etc "$1"
[ -z "$2" ] || install_generated "$2"
[ -z "${4:-}" ] || mount --bind "$4" /usr/sbin/pppd || skip "cannot bind over /usr/sbin/pppd"
mkdir -p /run/xl2tpd
exec xl2tpd -D -c "$3" -p /run/xl2tpd.pid -C /run/xl2tpd/l2tp-control
