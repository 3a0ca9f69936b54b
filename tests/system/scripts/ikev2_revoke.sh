# ikev2_revoke.sh SERVER_ROOT CLIENT_ROOT WORK PROGRAM: strongSwan with the installer's files
# in a server namespace, and a client that logs in as carol under names charon takes for her
# (@carol, then CAROL, which replaces the first as the same peer) and as dave under Dave, each
# staying up. Then the installer itself runs in the server's namespaces, over its private /etc
# and /root: -deluser carol, then -passwd dave. The facts say which SAs the server still holds
# after each, and whether the same logins get in again.
source "$(dirname "$0")/lib.sh"
server_root=$1
client_root=$2
work=$3
program=$4
mount -t tmpfs tmpfs /root || skip "cannot mount a private /root"

ipsec_pair "$server_root" "$client_root" "$work" IKEv2-EAP carol-upper

# up CONN TRY: yes when the IKE SA, and so the EAP login, was established; it stays up.
up() {
  local log="$work/up-$2-$1.log"
  in_node $client timeout 60 ipsec up "$1" > "$log" 2>&1
  grep -q "IKE_SA [^ ]* established between" "$log" && echo yes || echo no
}
# The IKEv2 SAs the server holds, whatever their state.
sas() {
  in_node $server ipsec statusall > "$work/status-$1" 2>&1
  grep -cE "IKEv2-EAP\[[0-9]+\]: [A-Z]+(,| [0-9])" "$work/status-$1"
}
# installer ARGS...: as an operator runs it on the server.
installer() {
  in_node $server "$program" "$@" < /dev/null > "$work/installer$1.log" 2>&1
  fact "status$1" $?
}

for conn in carol-at carol-upper dave-mixed; do fact "login-$conn" "$(up $conn 1)"; done
fact sas-before "$(sas before)"
fact identities-before $(sed -n 's/.*: Remote EAP identity: //p' "$work/status-before" | sort)
installer -deluser carol
fact sas-after-deluser "$(sas after-deluser)"
installer -passwd dave
fact sas-after-passwd "$(sas after-passwd)"
for conn in carol-upper carol-at dave-mixed; do fact "again-$conn" "$(up $conn 2)"; done

in_node $server ipsec stop > /dev/null 2>&1
in_node $client ipsec stop > /dev/null 2>&1
wait
for log in "$work"/status-* "$work"/installer*.log "$work"/up-*.log; do echo "== $log"; cat "$log"; done
echo "== server"; cat "$work/server.log"
exit 0
