# radius_burst.sh SERVER_ROOT WORK STORE PARALLEL: the hub's FreeRADIUS with the installer's
# files, threaded as the service runs it (not -X, which runs one thread), over a store made
# from the package's schema and WORK/people.sql. radclient plays every daemon of a fleet at
# once: WORK/burst (radclient's request file, MS-CHAP) with PARALLEL requests in flight. Then
# the store fails under it (its accounting table gone, its connections too few), and no
# record is acknowledged that was not stored, no login refused for it.
source "$(dirname "$0")/lib.sh"
server_root=$1
work=$2
store=$3
parallel=$4

radius_dir=/etc/freeradius/3.0
private_etc "$work/etc"
rm -f $radius_dir/sites-enabled/default $radius_dir/sites-enabled/inner-tunnel $radius_dir/mods-enabled/eap
install_generated "$server_root"
chmod 711 "$work"
mkdir -p "$work/queue" && chown freerad: "$work/queue" && chmod 700 "$work/queue"
mkdir -p "$(dirname "$store")"
{ sqlite3 -bail "$store" < $radius_dir/mods-config/sql/main/sqlite/schema.sql &&
  sqlite3 -bail "$store" < "$work/people.sql" &&
  chown -R freerad:freerad $radius_dir "$(dirname "$store")" &&
  chmod 700 "$(dirname "$store")"; } || { fact error "the store could not be made"; exit 1; }
# start_radius: FreeRADIUS in the background, as $radius, until it listens.
start_radius() {
  freeradius -f -d $radius_dir -l "$work/radius.log" >> "$work/radius.out" 2>&1 &
  radius=$!
  wait_until 20 listening u 1812 ||
    { fact error "FreeRADIUS did not start"; cat "$work/radius.out" "$work/radius.log"; exit 1; }
}
stop_radius() { kill $radius 2>/dev/null; wait $radius; }
start_radius
fact sockets $(ss -H -ulnp | grep -F '"freeradius"' | awk '{print $4}' | sort)

secret=$(cat "$work/secret")
# burst NAME: the request file at once; "accepted rejected lost" from radclient's summary.
burst() {
  timeout 120 radclient -f "$work/burst" -p "$parallel" -r 1 -t 5 -s -q 127.0.0.1:1812 auth \
    "$secret" > "$work/burst-$1.out" 2>&1
  local a r l
  a=$(grep -m1 'Accepted' "$work/burst-$1.out" | grep -o '[0-9]*$')
  r=$(grep -m1 'Rejected' "$work/burst-$1.out" | grep -o '[0-9]*$')
  l=$(grep -m1 'Lost' "$work/burst-$1.out" | grep -o '[0-9]*$')
  fact "burst-$1" "${a:-?} ${r:-?} ${l:-?}"
}
burst installed
fact threads "$(ls /proc/$radius/task | wc -l)"

# answer PORT TYPE REQUEST: what came back, or nothing.
answer() {
  printf "$3" | timeout 20 radclient -x -r 1 -t 3 "127.0.0.1:$1" "$2" "$secret" > "$work/answer.log" 2>&1
  cat "$work/answer.log" >> "$work/answers.log"
  grep -o 'Received [A-Za-z-]*' "$work/answer.log" | sed 's/Received //' || true
}
login='User-Name = "p1"\nMS-CHAP-Password = "Pw-1"\nNAS-Identifier = "l2tp"\n'
record='User-Name = "p1"\nNAS-Identifier = "l2tp"\nAcct-Session-Id = "b-1"\nAcct-Status-Type = Start\n'
fact healthy "$(answer 1812 auth "$login")"
# The accounting table gone: the record is kept (and acknowledged) until the store takes it,
# and the count of live sessions one device per person needs cannot be made.
sqlite3 -bail "$store" "ALTER TABLE radacct RENAME TO radacct_gone;"
fact no-accounting-record "$(answer 1813 acct "$record")"
fact no-accounting-login "$(answer 1812 auth "$login")"
sleep 2
sqlite3 -bail "$store" "ALTER TABLE radacct_gone RENAME TO radacct;"
wait_until 30 eval '[ "$(sqlite3 "$store" "SELECT count(*) FROM radacct WHERE acctsessionid = '"'b-1'"'")" = 1 ]' &&
  fact queued-record-stored yes
# p1's session would make p1's next login a second device.
sqlite3 -bail "$store" "DELETE FROM radacct WHERE acctsessionid = 'b-1';"

# The store's connections cut to one under all the threads: the logins that find none fail
# in the store, and get no answer rather than a refusal.
stop_radius
sed -i 's/^\(\s*\)max = .*/\1max = 1/; s/^\(\s*\)\(start\|min\|spare\) = .*/\1\2 = 1/' \
  $radius_dir/mods-enabled/sql
start_radius
# Fifty devices at once, each on its own radclient: radclient -f waits out its lost requests
# one after another.
ask_one() {
  printf 'User-Name = "p%s"\nMS-CHAP-Password = "Pw-%s"\nNAS-Identifier = "l2tp"\n' "$1" "$1" |
    timeout 20 radclient -r 1 -t 3 127.0.0.1:1812 auth "$secret" 2>&1 |
    grep -o 'Received Access-[A-Za-z]*' || echo lost
}
export -f ask_one
export secret
# The one connection kept busy meanwhile (another writer holds the store for 4 s), so that the
# logins find none whatever the machine's speed: on two cores fifty quick logins would
# otherwise pass one after another.
(echo "BEGIN EXCLUSIVE;"; sleep 4; echo "COMMIT;") | sqlite3 "$store" &
locker=$!
sleep 0.5
seq 1 50 | xargs -P 50 -I{} bash -c 'ask_one {}' > "$work/burst-starved.out"
wait $locker
fact burst-starved "$(grep -c Accept "$work/burst-starved.out") $(grep -c Reject "$work/burst-starved.out") $(grep -c lost "$work/burst-starved.out")"
stop_radius
for out in "$work"/burst-*.out; do echo "== $out"; tail -n 8 "$out"; done
echo "== answers"; cat "$work/answers.log"
echo "== radius"; grep -v '^\s*$' "$work/radius.log" | tail -n 60
exit 0
