# standby.sh SERVER_ROOT WORK: a hub's store and its standby, each in a network namespace of
# its own on one link (10.77.0.1, 10.77.0.3), as the installer's texts make them: the hub's
# PostgreSQL with the store's role and database (WORK/pg-setup.sql), the replica role
# (WORK/replica.sql), its conf.d file (WORK/hub-pg.conf) and pg_hba.conf (WORK/hub-hba.conf),
# FreeRADIUS's schema and WORK/people.sql; the standby made by pg_basebackup on the replica's
# slot, and FreeRADIUS over it with the installer's files from SERVER_ROOT (its reads from the
# replica, its accounting queue into whichever store takes writes). Then the hub goes, and the
# standby is promoted.
source "$(dirname "$0")/lib.sh"
server_root=$1
work=$2
radius_dir=/etc/freeradius/3.0
private_etc "$work/etc"
rm -f $radius_dir/sites-enabled/default $radius_dir/sites-enabled/inner-tunnel $radius_dir/mods-enabled/eap
install_generated "$server_root"
chown -R freerad:freerad $radius_dir
chmod 711 "$work"
mkdir -p "$work/queue" && chown freerad: "$work/queue" && chmod 700 "$work/queue"

for ns in hub standby; do ip netns add $ns && ip -n $ns link set lo up || skip "cannot make network namespaces"; done
ip -n hub link add link0 type veth peer name link0 netns standby || skip "no veth support in this kernel"
ip -n hub addr add 10.77.0.1/24 dev link0
ip -n standby addr add 10.77.0.3/24 dev link0
ip -n hub link set link0 up
ip -n standby link set link0 up

pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
pw=$(cat "$work/pg-password")
# node_pg NODE ARGS...: that node's PostgreSQL server, as postgres, its socket in WORK/NODE.
node_pg() {
  local node=$1; shift
  ip netns exec $node runuser -u postgres -- "$pg_bin/postgres" -D "$work/$node/data" -k "$work/$node" \
    -c fsync=off "$@" >> "$work/$node.log" 2>&1 &
}
# super NODE [DB]: the superuser's psql on that node's socket, SQL on standard input.
super() { runuser -u postgres -- psql -h "$work/$1" -X -q -A -t -v ON_ERROR_STOP=1 -d "${2:-postgres}"; }
# store NODE: the store's role over TCP, as the program and FreeRADIUS log in.
store() {
  ip netns exec $1 env PGPASSWORD="$pw" PGOPTIONS='-c client_min_messages=warning' psql -X -q -w -A -t \
    -v ON_ERROR_STOP=1 -d "host=127.0.0.1 port=5432 dbname=radius user=radius"
}
up() { echo 'SELECT 1' | super $1 > /dev/null 2>&1; }

mkdir -p "$work/hub" "$work/standby" && chown postgres: "$work/hub" "$work/standby"
runuser -u postgres -- "$pg_bin/initdb" -D "$work/hub/data" -U postgres -A peer \
  --auth-host=scram-sha-256 --no-sync -E UTF8 --locale=C > "$work/initdb.log" 2>&1 ||
  { fact error "initdb failed"; cat "$work/initdb.log"; exit 1; }
cp "$work/hub-hba.conf" "$work/hub/data/pg_hba.conf"
cat "$work/hub-pg.conf" >> "$work/hub/data/postgresql.conf"
node_pg hub
wait_until 30 up hub || { fact error "the hub's PostgreSQL did not start"; cat "$work/hub.log"; exit 1; }
super hub < "$work/pg-setup.sql" && super hub < "$work/replica.sql" &&
  store hub < $radius_dir/mods-config/sql/main/postgresql/schema.sql && store hub < "$work/people.sql" ||
  { fact error "the hub's store could not be made"; exit 1; }
fact hub-listens $(ip netns exec hub ss -Htln "sport = :5432" | awk "{print \$4}" | sort)

# The standby: a copy of the hub's cluster streamed over the link, on the replica's slot.
ip netns exec standby runuser -u postgres -- env PGPASSWORD="$(cat "$work/replica-password")" \
  "$pg_bin/pg_basebackup" -h 10.77.0.1 -U vpn_replica -D "$work/standby/data" -R -X stream -c fast \
  -C -S vpn_standby > "$work/basebackup.log" 2>&1 ||
  { fact error "pg_basebackup failed"; cat "$work/basebackup.log"; exit 1; }
node_pg standby -c listen_addresses=localhost,10.77.0.3
wait_until 30 up standby || { fact error "the standby's PostgreSQL did not start"; cat "$work/standby.log"; exit 1; }
fact standby-in-recovery "$(echo 'SELECT pg_is_in_recovery();' | super standby)"
fact slot "$(echo "SELECT slot_name || ' ' || active FROM pg_replication_slots;" | super hub)"

ip netns exec standby freeradius -f -d $radius_dir -l "$work/radius.log" >> "$work/radius.out" 2>&1 &
radius=$!
radius_up() { ip netns exec standby ss -H -uln 'sport = :1812' | grep -q .; }
wait_until 20 radius_up || { fact error "FreeRADIUS did not start"; cat "$work/radius.out" "$work/radius.log"; exit 1; }
secret=$(cat "$work/secret")
# ask NAME PASSWORD: Accept, Reject or nothing, from the standby's FreeRADIUS.
ask() {
  printf 'User-Name = "%s"\nMS-CHAP-Password = "%s"\nNAS-Identifier = "l2tp"\n' "$1" "$2" |
    ip netns exec standby radclient -x -r 1 -t 3 127.0.0.1:1812 auth "$secret" 2>&1 |
    grep -o 'Received Access-[A-Za-z]*' | sed 's/Received Access-//' || true
}
# acct ID: an Accounting-Start to the standby; what came back.
acct() {
  printf 'User-Name = "alice"\nNAS-Identifier = "l2tp"\nAcct-Session-Id = "%s"\nAcct-Status-Type = Start\n' "$1" |
    ip netns exec standby radclient -x -r 1 -t 3 127.0.0.1:1813 acct "$secret" 2>&1 |
    grep -o 'Received Accounting-Response' | sed 's/Received //' || true
}
count() { echo "SELECT count(*) FROM radacct WHERE acctsessionid = '$2';" | store $1 2>/dev/null; }

fact login-alice "$(ask alice Alice-Pw1)"
# A person the hub takes is the standby's a moment later.
store hub < "$work/bob.sql"
start=${EPOCHREALTIME/./}
wait_until 10 eval '[ "$(ask bob Bob-Pw2)" = Accept ]' && fact replicated-login yes
fact replicated-ms $(( (${EPOCHREALTIME/./} - start) / 1000 ))
# The standby's accounting reaches the hub's store, and is the standby's copy too.
fact acct-live "$(acct live-1)"
wait_until 15 eval '[ "$(count hub live-1)" = 1 ]' && fact acct-on-hub yes
wait_until 10 eval '[ "$(count standby live-1)" = 1 ]' && fact acct-on-standby yes
fact writes-refused "$(echo "DELETE FROM radcheck;" | store standby 2>&1 | grep -o 'read-only transaction' | head -n 1)"

# The hub gone: the standby decides logins from its copy, and keeps the accounting it takes.
runuser -u postgres -- "$pg_bin/pg_ctl" -D "$work/hub/data" -m immediate stop > /dev/null 2>&1
fact login-hub-gone "$(ask bob Bob-Pw2)"
fact acct-hub-gone "$(acct gone-1)"
sleep 7
fact gone-before-promotion "$(count standby gone-1)"
# Promoted, the standby takes writes: the queue goes into it.
fact promoted "$(echo 'SELECT pg_promote();' | super standby)"
wait_until 20 eval '[ "$(count standby gone-1)" = 1 ]' && fact queued-after-promotion yes
store standby < "$work/carol.sql" && fact login-carol "$(ask carol Carol-Pw3)"

kill $radius 2>/dev/null
runuser -u postgres -- "$pg_bin/pg_ctl" -D "$work/standby/data" -m fast stop > /dev/null 2>&1
wait
echo "== radius"; grep -v '^\s*$' "$work/radius.log" | tail -n 40
for log in hub standby basebackup; do echo "== $log"; tail -n 30 "$work/$log.log"; done
exit 0
