#include "vpn/one_device_hook.h"

#include <fmt/format.h>

#include "host/quoting.h"

namespace vpn {

std::string oneDeviceHook(const ClientRanges& ranges) {
  return fmt::format(
      R"HOOK(#!/bin/sh
# Written by vpn-installer: one device per L2TP/PPTP account, and a session is its account's.
# Each account always gets its one address, so a second login would share it with the first
# session and break both. A new login of the same account takes the address over: the session
# that holds it ends as pppd ends one (a Terminate-Request to its device) before this link
# comes up. A login onto an address that another account's live session holds is refused, and
# that session is left alone. Links with other local addresses are left alone.
# From /etc/ppp/ip-pre-up: interface tty speed local-address peer-address ipparam; from pppd:
# PEERNAME, the account that logged in, and PPPD_PID.
iface=$1 local=$4 peer=$5
case "$local" in
  {0}|{1}) ;;
  *) exit 0 ;;
esac
records={2}

# The pppd of a link, from its pid file, when that names a live pppd.
pppd_of() {{
  pid=$(head -n 1 "/run/$1.pid" 2>/dev/null)
  case "$pid" in ''|*[!0-9]*) return 1 ;; esac
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = pppd ] && echo "$pid"
}}
# When a process began (field 22 of its stat; pppd's name holds no space): a pid that is
# reused by another process no longer matches.
started() {{ cut -d ' ' -f 22 "/proc/$1/stat" 2>/dev/null; }}
# The account of a live link: its record, when the record is of the pppd that carries it now.
account_of() {{
  [ "$(head -n 1 "$records/$1" 2>/dev/null)" = "$2" ] || return 1
  tail -n +3 "$records/$1"
}}

self=$PPPD_PID
case "$self" in ''|*[!0-9]*) self=$(pppd_of "$iface") ;; esac
[ -n "$self" ] && [ "$(cat "/proc/$self/comm" 2>/dev/null)" = pppd ] || self=
for other in $(ip -o -4 addr show | awk -v me="$iface" -v l="$local" -v p="$peer/32" \
    '$2 != me && $3 == "inet" && $4 == l && $5 == "peer" && $6 == p {{ print $2 }}'); do
  # A link that is still down is another new login in this same step: not a session.
  ip link show dev "$other" up 2>/dev/null | grep -q . || continue
  pid=$(pppd_of "$other") || continue
  if ! owner=$(account_of "$other" "$pid") || [ "$owner" != "$PEERNAME" ]; then
    logger -t vpn-one-device -p daemon.notice \
      "$peer is held by another account's session on $other: refusing the login on $iface"
    # Before the link comes up: it never routes the address, and the live session keeps it.
    [ -n "$self" ] && kill -KILL "$self"
    exit 0
  fi
  logger -t vpn-one-device -p daemon.notice \
    "$peer logged in again on $iface: ending its session on $other (pppd $pid)"
  since=$(started "$pid")
  kill -TERM "$pid"
  # A device that is still there answers at once; a gone one is not waited for long.
  i=0
  while [ $i -lt 30 ] && [ "$(started "$pid")" = "$since" ]; do sleep 0.1; i=$((i + 1)); done
  # Only the same pppd, never a process that took its pid since.
  if [ "$(started "$pid")" = "$since" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = pppd ]; then
    kill -KILL "$pid"
  fi
  i=0
  while [ $i -lt 50 ] && ip link show dev "$other" >/dev/null 2>&1; do
    sleep 0.1
    i=$((i + 1))
  done
done

if [ -n "$self" ]; then
  mkdir -p -m 700 "$records"
  printf '%s\n%s\n%s' "$self" "$peer" "$PEERNAME" > "$records/.$iface.$$" &&
    mv -f "$records/.$iface.$$" "$records/$iface"
fi
exit 0
)HOOK",
      host::shellWord(hostAddress(ranges.l2tp, kServerHost)),
      host::shellWord(hostAddress(ranges.pptp, kServerHost)), host::shellWord(kSessionRecordDir));
}

}  // namespace vpn
