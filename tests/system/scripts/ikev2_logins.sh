# ikev2_logins.sh SERVER_ROOT CLIENT_ROOT WORK CONN_BEFORE STEP...: strongSwan with the
# installer's files in a server namespace and a client with one IKEv2 connection per login to
# try. CONN_BEFORE logs in first, and the server's `ipsec statusall` of that live session is
# kept as WORK/status-live. Then the server gets WORK/ipsec.secrets.new in place of its
# secrets and rereads them, as the commands that manage people do, with charon running on.
# Each STEP is a connection that tries to log in, or "client-reread": the client takes
# WORK/client.secrets.new (the passwords a person was newly given).
source "$(dirname "$0")/lib.sh"
server_root=$1
client_root=$2
work=$3
before=$4
shift 4

ipsec_pair "$server_root" "$client_root" "$work" IKEv2-EAP "$before"

# login CONN [AFTER]: fact login-CONN yes when the IKE SA, and so the EAP login, was
# established (the CHILD_SA needs ESP in the kernel, which this one may lack); runs AFTER while
# it is up. Leaves nothing up, so that the next try logs in afresh: charon may name the SA after
# another connection of the same peer and identity, so it is taken down by its own name.
login() {
  in_node $client timeout 60 ipsec up "$1" > "$work/up-$1.log" 2>&1
  local sa
  sa=$(grep -o "IKE_SA [^ ]* established between" "$work/up-$1.log" | awk '{print $2}')
  if [ -n "$sa" ]; then
    fact "login-$1" yes
    [ $# -gt 1 ] && eval "$2"
    in_node $client ipsec down "$sa" > /dev/null 2>&1
  else
    fact "login-$1" no
  fi
}

login "$before" 'in_node $server ipsec statusall > "$work/status-live" 2>&1' 
charon_pid=$(in_node $server cat /run/charon.pid 2>/dev/null)

in_node $server cp "$work/ipsec.secrets.new" /etc/ipsec.secrets
in_node $server ipsec rereadsecrets > "$work/reread.log" 2>&1 && fact reread yes || fact reread no
for step in "$@"; do
  if [ "$step" = client-reread ]; then
    in_node $client cp "$work/client.secrets.new" /etc/ipsec.secrets
    in_node $client ipsec rereadsecrets > /dev/null 2>&1
  else
    login "$step"
  fi
done
# The same charon answered every login: nothing was restarted.
[ -n "$charon_pid" ] && [ "$(in_node $server cat /run/charon.pid 2>/dev/null)" = "$charon_pid" ] &&
  fact same-charon yes || fact same-charon no

in_node $server ipsec stop > /dev/null 2>&1
in_node $client ipsec stop > /dev/null 2>&1
wait
echo "== server"; cat "$work/server.log"
for conn in "$before" "$@"; do
  [ -f "$work/up-$conn.log" ] && { echo "== client up $conn"; cat "$work/up-$conn.log"; }
done
exit 0
