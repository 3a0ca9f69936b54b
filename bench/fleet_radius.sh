# fleet_radius.sh SECRET STORE SESSIONS LOGINS (STORE: the engine), inside the figures' sandbox after -hub: starts
# FreeRADIUS over the hub's files, reads its memory, opens SESSIONS sessions with
# Accounting-Start requests, reads it again, and times LOGINS MS-CHAP logins one after the
# other. Prints "idle_kib=", "open_kib=", "open_rows=" and "login_us=" lines.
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
secret=$1 store=$2 sessions=$3 logins=$4
# The tree is the package's: freerad's, as Debian leaves it. The hub listens on its end of the
# fleet's link too, which wg-quick would bring up.
chown -R freerad:freerad /etc/freeradius /var/lib/freeradius
ip addr add 10.77.0.1/32 dev lo
freeradius -f -l /tmp/radius.log -d /etc/freeradius/3.0 &
pid=$!
# 1812 is 0714 in /proc/net/udp.
for i in $(seq 200); do grep -q ':0714 ' /proc/net/udp && break; sleep 0.05; done
sleep 0.5
if ! kill -0 "$pid" 2>/dev/null; then
  echo "FreeRADIUS did not start:"
  tail -n 30 /tmp/radius.log
  ls -lnd /var/lib/freeradius /var/lib/freeradius/*; id freerad
  exit 1
fi
echo "idle_kib=$(awk '/^VmRSS/ {print $2}' /proc/$pid/status)"
: > /tmp/acct
for i in $(seq "$sessions"); do
  printf 'User-Name = "person%d"\nAcct-Status-Type = Start\nAcct-Session-Id = "s%d"\nNAS-Identifier = "l2tp"\nFramed-IP-Address = 10.10.%d.%d\n\n' \
    $((1000 + i)) "$i" $((i / 250)) $((i % 250 + 2)) >> /tmp/acct
done
radclient -q -f /tmp/acct -p 20 -r 3 -t 5 127.0.0.1:1813 acct "$secret" || true
# The records reach the store through FreeRADIUS's queue.
for i in $(seq 300); do
  [ "$(store_sql 'SELECT COUNT(*) FROM radacct WHERE acctstoptime IS NULL')" = "$sessions" ] && break
  sleep 0.1
done
echo "open_kib=$(awk '/^VmRSS/ {print $2}' /proc/$pid/status)"
echo "open_rows=$(store_sql 'SELECT COUNT(*) FROM radacct WHERE acctstoptime IS NULL')"
: > /tmp/auth
for i in $(seq "$logins"); do
  printf 'User-Name = "alice"\nMS-CHAP-Password = "Pw-l2tp-7Qz"\nNAS-Identifier = "l2tp"\n\n' >> /tmp/auth
done
start=$(date +%s%N)
radclient -q -f /tmp/auth -p 1 -r 1 -t 5 127.0.0.1:1812 auth "$secret" || true
end=$(date +%s%N)
echo "login_us=$(( (end - start) / 1000 / logins ))"
kill "$pid"
wait "$pid" || true
