# ikev2_renew.sh SERVER_ROOT CLIENT_ROOT WORK: strongSwan with the installer's IKEv2 files in a
# server namespace and a client that logs in as alice, who stays up. Then the server's
# certificate and key are replaced by WORK/next.crt and WORK/next.key (another certificate of the
# same CA, as the hub renews a member's) and charon is told as the member's program tells it.
# The facts say which certificate charon holds before and after, whether alice's SA lived
# through it, and whether bob gets in with the new one.
source "$(dirname "$0")/lib.sh"
server_root=$1
client_root=$2
work=$3

ipsec_pair "$server_root" "$client_root" "$work" IKEv2-EAP alice-l2tp

up() {
  local log="$work/up-$1.log"
  in_node $client timeout 60 ipsec up "$1" > "$log" 2>&1
  grep -q "IKE_SA [^ ]* established between" "$log" && echo yes || echo no
}
alice_sas() { in_node $server ipsec statusall | grep -c 'Remote EAP identity: alice$'; }
# serials NODE: the certificates charon holds, as "0a1b..." (a client's: the ones it received).
serials() { in_node "$1" ipsec listcerts | sed -n 's/^ *serial: *//p' | tr -d ':' | tr '\n' ' '; }
next=$(openssl x509 -noout -serial -in "$work/next.crt" | sed 's/^serial=//' | tr 'A-F' 'a-f')
# seen NODE: whether that node holds the new certificate.
seen() { case " $(serials "$1")" in *" $next "*) echo yes ;; *) echo no ;; esac; }

fact login-alice "$(up alice-l2tp)"
fact next-before "$(seen $server)"
in_node $server bash -c "cp '$work/next.crt' /etc/ipsec.d/certs/vpn-server.crt &&
  cp '$work/next.key' /etc/ipsec.d/private/vpn-server.key"
in_node $server bash -c "$(cat "$work/renew-commands")" > "$work/renew.log" 2>&1
fact renew-status $?
sleep 2
fact next-after "$(seen $server)"
fact alice-after "$(alice_sas)"
fact login-bob "$(up bob-l2tp)"
# alice's login brought the old certificate: only bob's can have brought the new one.
fact next-at-client "$(seen $client)"

in_node $server ipsec stop > /dev/null 2>&1
in_node $client ipsec stop > /dev/null 2>&1
wait
for log in "$work"/up-*.log "$work/renew.log"; do echo "== $log"; cat "$log"; done
echo "== server"; cat "$work/server.log"
exit 0
