# ikev2_revoke.sh SERVER_ROOT CLIENT_ROOT WORK PROGRAM: strongSwan with the installer's files
# in a server namespace, and a client that logs in as carol under names charon takes for her
# (@carol, then CAROL, which stays up) and as dave under Dave, who stays up too. Then the installer itself runs in the server's namespaces, over its private /etc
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

fact login-carol-at "$(up carol-at 1)"
# charon would drop that SA when CAROL logs in with INITIAL_CONTACT, as the same peer, without
# telling the client; the client takes it down itself, so that its later try is a new login.
in_node $client ipsec down carol-at > /dev/null 2>&1
for conn in carol-upper dave-mixed; do fact "login-$conn" "$(up $conn 1)"; done
fact sas-before "$(sas before)"
fact identities-before $(sed -n 's/.*: Remote EAP identity: //p' "$work/status-before" | sort)
installer -deluser carol
fact sas-after-deluser "$(sas after-deluser)"
installer -passwd dave
fact sas-after-passwd "$(sas after-passwd)"
# At once: each refused client waits some 20 s for an answer to its AUTH_FAILED notify.
tries=()
for conn in carol-upper carol-at dave-mixed; do
  fact "again-$conn" "$(up $conn 2)" &
  tries+=($!)
done
wait "${tries[@]}"

in_node $server ipsec stop > /dev/null 2>&1
in_node $client ipsec stop > /dev/null 2>&1
wait
for log in "$work"/status-* "$work"/installer*.log "$work"/up-*.log; do echo "== $log"; cat "$log"; done
echo "== server"; cat "$work/server.log"
exit 0
