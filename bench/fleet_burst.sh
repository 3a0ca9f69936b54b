# fleet_burst.sh SECRET STORE LOGINS PARALLEL PEOPLE (STORE: the engine), inside the figures' sandbox after -hub:
# FreeRADIUS over the hub's own files, threaded as the service runs it, takes LOGINS MS-CHAP
# logins of the people person1000.. (PEOPLE of them, password "Pw-" and the name) with
# PARALLEL in flight, as every member's devices come back at once; then the same again with as
# many accounting records (each a session's Start) sent beside them. No session is open before
# either: one would refuse its person's second device. Prints "burst_*" and "mixed_*"
# lines: the time in microseconds and the logins accepted, refused and unanswered, and of the
# records how many were acknowledged and how many rows the store holds.
set -e
# STORE: the hub's engine, "sqlite" or "postgresql" (the bench's server, its superuser trusted
# over loopback).
store_sql() {
  if [ "$store" = postgresql ]; then
    psql -X -q -A -t -h 127.0.0.1 -U postgres -d radius -c "$1"
  else
    sqlite3 /var/lib/freeradius/vpn-installer.sqlite "$1"
  fi
}
secret=$1 store=$2 logins=$3 parallel=$4 people=$5
chown -R freerad:freerad /etc/freeradius /var/lib/freeradius
freeradius -f -l /tmp/burst-radius.log -d /etc/freeradius/3.0 &
pid=$!
for i in $(seq 200); do grep -q ':0714 ' /proc/net/udp && break; sleep 0.05; done
sleep 0.5
kill -0 "$pid" 2>/dev/null || { echo "FreeRADIUS did not start:"; tail -n 30 /tmp/burst-radius.log; exit 1; }

: > /tmp/burst
: > /tmp/records
for i in $(seq 0 $((logins - 1))); do
  n=$((1000 + i % people))
  printf 'User-Name = "person%d"\nMS-CHAP-Password = "Pw-person%d"\nNAS-Identifier = "l2tp"\n\n' $n $n >> /tmp/burst
done
for i in $(seq 1 "$logins"); do
  printf 'User-Name = "acct%d"\nAcct-Status-Type = Start\nAcct-Session-Id = "b%d"\nNAS-Identifier = "pptp"\n\n' $i $i >> /tmp/records
done
# count FILE WORD: radclient's summary line for WORD.
count() { grep -m1 "$2" "$1" | grep -o '[0-9]*$' || echo 0; }
report() {
  echo "$1_us=$2"
  echo "$1_accepted=$(count /tmp/$1.out Accepted)"
  echo "$1_refused=$(count /tmp/$1.out Rejected)"
  echo "$1_unanswered=$(count /tmp/$1.out Lost)"
}
store_sql 'DELETE FROM radacct;'
start=$(date +%s%N)
radclient -s -q -f /tmp/burst -p "$parallel" -r 1 -t 5 127.0.0.1:1812 auth "$secret" > /tmp/burst.out 2>&1 || true
report burst $(( ($(date +%s%N) - start) / 1000 ))

store_sql 'DELETE FROM radacct;'
start=$(date +%s%N)
radclient -s -q -f /tmp/records -p "$parallel" -r 1 -t 5 127.0.0.1:1813 acct "$secret" > /tmp/records.out 2>&1 &
records=$!
radclient -s -q -f /tmp/burst -p "$parallel" -r 1 -t 5 127.0.0.1:1812 auth "$secret" > /tmp/mixed.out 2>&1 || true
report mixed $(( ($(date +%s%N) - start) / 1000 ))
wait $records || true
echo "mixed_acknowledged=$(count /tmp/records.out Accepted)"
# Acknowledged records are on disk and reach the store from there: the time the queue takes
# to drain after the burst.
start=$(date +%s%N)
for i in $(seq 600); do
  [ -e /var/lib/freeradius/vpn-installer-accounting/detail ] ||
    [ -e /var/lib/freeradius/vpn-installer-accounting/detail.work ] || break
  sleep 0.1
done
echo "mixed_drain_us=$(( ($(date +%s%N) - start) / 1000 ))"
echo "mixed_stored=$(store_sql "SELECT COUNT(*) FROM radacct")"
kill "$pid"
wait "$pid" || true
