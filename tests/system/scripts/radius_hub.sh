# radius_hub.sh SERVER_ROOT CLIENT_ROOT WORK STORE: the hub's FreeRADIUS with the installer's
# files in the server namespace beside strongSwan, over a store made from the package's own
# schema and WORK/people.sql: the SQLite file STORE, or, when STORE is "postgresql", a
# PostgreSQL server on the node's loopback with the hub's role and database made by
# WORK/pg-setup.sql and its password in WORK/pg-password. WORK/*.sql are the installer's
# queries, run on the store at the points below. pppd's requests are played by radclient (MS-CHAP, each naming
# its daemon as pppd's nas_identifier does), IKEv2 logins come from a real client through charon's
# eap-radius. WORK/radclient holds the requests: "NAME PASSWORD NAS PORT" per line, NAS "-"
# for none.
source "$(dirname "$0")/lib.sh"
server_root=$1
client_root=$2
work=$3
store=$4

ipsec_pair "$server_root" "$client_root" "$work" IKEv2-EAP alice-l2tp

radius_dir=/etc/freeradius/3.0
# FreeRADIUS opens the store, and makes its journal beside it, as its own user; its queue of
# accounting records is its own.
chmod 711 "$work"
mkdir -p "$work/queue" && chown freerad: "$work/queue" && chmod 700 "$work/queue"
if [ "$store" = postgresql ]; then
  pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
  pg_dir="$work/pg"
  mkdir -p "$pg_dir" && chown postgres: "$pg_dir" && chmod 700 "$pg_dir"
  runuser -u postgres -- "$pg_bin/initdb" -D "$pg_dir/data" -U postgres -A peer --auth-host=scram-sha-256 \
    --no-sync -E UTF8 --locale=C > "$work/initdb.log" 2>&1 || { fact error "initdb failed"; cat "$work/initdb.log"; exit 1; }
  pg_start() {
    in_node $server runuser -u postgres -- "$pg_bin/postgres" -D "$pg_dir/data" -k "$pg_dir" \
      -c listen_addresses=127.0.0.1 -c fsync=off >> "$work/postgres.log" 2>&1 &
  }
  pg_start
  pg_up() { in_node $server runuser -u postgres -- psql -h "$pg_dir" -X -q -c 'SELECT 1' > /dev/null 2>&1; }
  wait_until 30 pg_up || { fact error "PostgreSQL did not start"; cat "$work/postgres.log"; exit 1; }
  in_node $server runuser -u postgres -- psql -h "$pg_dir" -X -q -v ON_ERROR_STOP=1 -d postgres \
    < "$work/pg-setup.sql" || { fact error "the role could not be made"; exit 1; }
  # store_sql: SQL on standard input, as the installer gives it to its client.
  store_sql() {
    in_node $server env PGPASSWORD="$(cat "$work/pg-password")" PGOPTIONS='-c client_min_messages=warning' \
      psql -X -q -A -t -F '|' -v ON_ERROR_STOP=1 \
      -d "host=127.0.0.1 port=5432 dbname=radius user=radius"
  }
  schema=$radius_dir/mods-config/sql/main/postgresql/schema.sql
else
  mkdir -p "$(dirname "$store")"
  store_sql() { in_node $server sqlite3 -bail "$store"; }
  schema=$radius_dir/mods-config/sql/main/sqlite/schema.sql
fi
store_sql < "$schema" && store_sql < "$work/people.sql" ||
  { fact error "the store could not be made"; exit 1; }
in_node $server bash -c "
  cd $radius_dir && rm -f sites-enabled/default sites-enabled/inner-tunnel mods-enabled/eap &&
  cp '$server_root$radius_dir/mods-enabled/eap' mods-enabled/eap &&
  chown -R freerad:freerad $radius_dir" || { fact error "FreeRADIUS's files could not be laid"; exit 1; }
[ "$store" = postgresql ] || { chown -R freerad:freerad "$(dirname "$store")" && chmod 700 "$(dirname "$store")"; }
in_node $server freeradius -X -d $radius_dir > "$work/radius.log" 2>&1 &
radius=$!
radius_up() { in_node $server ss -H -uln "sport = :1812" | grep -q .; }
wait_until 20 radius_up || { fact error "FreeRADIUS did not start"; cat "$work/radius.log"; exit 1; }
fact listening $(in_node $server ss -H -uln | awk '{print $4}' | grep -E ':181[2-5]$' | sort)

# ask N NAME PASSWORD NAS PORT: Accept, Reject or none.
ask() {
  local request="User-Name = \"$2\"\nMS-CHAP-Password = \"$3\"\n"
  [ "$4" != - ] && request+="NAS-Identifier = \"$4\"\n"
  local answer
  answer=$(printf "$request" | in_node $server radclient -x -r 1 -t 2 "127.0.0.1:$5" auth \
    "$(cat "$work/secret")" 2>&1)
  echo "$answer" > "$work/ask-$1.log"
  fact "ask-$1" "$(echo "$answer" | grep -o 'Received Access-[A-Za-z]*' | sed 's/Received Access-//' || true)"
  fact "ask-$1-reply" "$(echo "$answer" | sed -n 's/^\s*Reply-Message = "\(.*\)"$/\1/p' | head -n 1)"
  fact "ask-$1-timeout" "$(echo "$answer" | sed -n 's/^\s*Session-Timeout = \([0-9]*\)$/\1/p' | head -n 1)"
}
n=0
while read -r name password nas port; do
  n=$((n + 1))
  ask $n "$name" "$password" "$nas" "$port"
done < "$work/radclient"

# pppd's accounting, played by radclient: carol's PPTP session opened, the open sessions read
# with the installer's query, and the session closed with its octets. The NAS-IP-Address it
# names is not where it came from.
acct() {
  printf "$1" | in_node $server radclient -x -r 1 -t 2 127.0.0.1:1813 acct \
    "$(cat "$work/secret")" > "$work/acct-$2.log" 2>&1
  grep -o 'Received Accounting-Response' "$work/acct-$2.log" | sed 's/Received //' || true
}
session='User-Name = "carol"\nNAS-Identifier = "pptp"\nNAS-IP-Address = 10.9.9.9\nAcct-Session-Id = "pptp-1"\nFramed-IP-Address = 192.168.30.11\nCalling-Station-Id = "198.51.100.7"\n'
fact acct-start "$(acct "${session}Acct-Status-Type = Start\n" start)"
# stored QUERY: the store's answer to QUERY is "1" within 15 s (the records go through the queue).
stored() { wait_until 15 eval "[ \"\$(echo \"$1\" | store_sql 2>/dev/null)\" = 1 ]"; }
stored "SELECT count(*) FROM radacct WHERE acctsessionid = 'pptp-1';" || fact error "the Start never reached the store"
# One device per person and daemon: carol's second PPTP login is refused while the first is
# live, someone else's is not; a session no report has kept alive for three intervals no
# longer counts (and -users leaves it out), one that reports again counts again, and a closed
# one never did.
ask simul-second carol carol-Pptp pptp 1812
ask simul-someone-else alice pptp-Secret pptp 1812
store_sql < "$work/age.sql"
ask simul-silent carol carol-Pptp pptp 1812
store_sql < "$work/open.sql" > "$work/open-silent.out" 2>&1
fact acct-interim "$(acct "${session}Acct-Status-Type = Interim-Update\nAcct-Session-Time = 200\n" interim)"
stored "SELECT count(*) FROM radacct WHERE acctsessionid = 'pptp-1' AND acctsessiontime = 200;" ||
  fact error "the Interim-Update never reached the store"
ask simul-after-interim carol carol-Pptp pptp 1812
store_sql < "$work/open.sql" > "$work/open-sessions.out" 2>&1
fact acct-stop "$(acct "${session}Acct-Status-Type = Stop\nAcct-Session-Time = 30\nAcct-Input-Octets = 1048576\nAcct-Output-Octets = 10485760\n" stop)"
stored "SELECT count(*) FROM radacct WHERE acctsessionid = 'pptp-1' AND acctstoptime IS NOT NULL;" ||
  fact error "the Stop never reached the store"
ask simul-after-stop carol carol-Pptp pptp 1812

up() {
  local log="$work/up-$1.log"
  in_node $client timeout 60 ipsec up "$1" > "$log" 2>&1
  grep -q "IKE_SA [^ ]* established between" "$log" && echo yes || echo no
}
fact login-alice-l2tp "$(up alice-l2tp)"
stored "SELECT count(*) FROM radacct WHERE username = 'alice';"
fact accounting "$(echo "SELECT username || ' ' || CASE WHEN acctstoptime IS NULL THEN 1 ELSE 0 END || ' ' || nasportid || ' ' || callingstationid FROM radacct WHERE username = 'alice';" | store_sql 2>&1)"
# The hub ends alice's IKE SA with a Disconnect-Request to charon; one with a wrong secret is
# dropped.
dae() {
  printf 'User-Name = "alice"\n' | in_node $server radclient -x -r 1 -t 3 127.0.0.1:3799 \
    disconnect "$1" > "$work/dae-$2.log" 2>&1
  grep -o 'Received Disconnect-[A-Za-z]*' "$work/dae-$2.log" | sed 's/Received //' || true
}
alice_sas() { in_node $server ipsec statusall | grep -c 'Remote EAP identity: alice$'; }
fact dae-wrong-secret "$(dae not-the-secret wrong)"
fact sas-after-wrong "$(alice_sas)"
fact dae "$(dae "$(cat "$work/dae-secret")" right)"
wait_until 10 eval '[ "$(alice_sas)" = 0 ]'
fact sas-after-dae "$(alice_sas)"
in_node $client ipsec down alice-l2tp > /dev/null 2>&1
tries=()
for conn in carol-pptp bob-l2tp; do
  fact "login-$conn" "$(up $conn)" &
  tries+=($!)
done
wait "${tries[@]}"

# Two servers, the first gone (nobody answers at 10.10.10.9), as a member's charon asks a hub
# that is down and its standby: charon marks the first unreachable and a login goes to the
# second, within the time a device waits.
in_node $client ipsec down bob-l2tp > /dev/null 2>&1
cp "$work/charon-two.conf" "$work/server-etc/strongswan.d/vpn-installer-radius.conf"
kill -HUP "$(in_node $server cat /run/charon.pid)"
sleep 1
start=${EPOCHREALTIME/./}
first=$(up bob-l2tp)
second=
[ "$first" = yes ] || second=$(up bob-l2tp)
fact failover-login $first $second
fact failover-ms $(( (${EPOCHREALTIME/./} - start) / 1000 ))
in_node $client ipsec down bob-l2tp > /dev/null 2>&1

# The month's usage, and the listing beside a session gone silent and one that reports, as
# -users reads them; the listing closes neither.
store_sql < "$work/usage.sql" > "$work/usage.out" 2>&1
store_sql < "$work/lost.sql" > /dev/null 2>&1
store_sql < "$work/open.sql" > "$work/open-lost.out" 2>&1
store_sql < "$work/closed.sql" > "$work/closed.out" 2>&1
# With its database gone FreeRADIUS decides nothing: no answer, so that the daemon asks the
# other hub rather than take a refusal.
# A record that comes meanwhile is acknowledged, kept, and stored once the database is back.
if [ "$store" = postgresql ]; then
  in_node $server runuser -u postgres -- "$pg_bin/pg_ctl" -D "$pg_dir/data" -m fast stop > /dev/null 2>&1
  ask store-down alice l2tp-Secret l2tp 1812
  down='User-Name = "carol"\nNAS-Identifier = "pptp"\nAcct-Session-Id = "pptp-down"\nFramed-IP-Address = 192.168.30.12\nAcct-Status-Type = Start\n'
  fact acct-store-down "$(acct "$down" down)"
  sleep 2
  pg_start
  wait_until 30 pg_up || fact error "PostgreSQL did not start again"
  stored "SELECT count(*) FROM radacct WHERE acctsessionid = 'pptp-down';" && fact queued-stored yes
  in_node $server runuser -u postgres -- "$pg_bin/pg_ctl" -D "$pg_dir/data" -m fast stop > /dev/null 2>&1
fi

in_node $server ipsec stop > /dev/null 2>&1
in_node $client ipsec stop > /dev/null 2>&1
kill $radius 2>/dev/null
wait
for log in "$work"/ask-*.log "$work"/acct-*.log "$work"/up-*.log "$work"/dae-*.log; do echo "== $log"; cat "$log"; done
echo "== radius"; tail -n 200 "$work/radius.log"
echo "== server"; cat "$work/server.log"
[ -f "$work/postgres.log" ] && { echo "== postgres"; tail -n 50 "$work/postgres.log"; }
exit 0
