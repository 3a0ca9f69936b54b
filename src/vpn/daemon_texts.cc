#include "vpn/daemon_texts.h"

#include <fmt/format.h>

#include "vpn/accounts.h"

namespace vpn {

std::string ipsecConf(const InstallAnswers& a) {
  return fmt::format(
      "config setup\n"
      "    charondebug=\"ike 2, knl 2, cfg 2\"\n"
      "    uniqueids=no\n"
      "\n"
      "conn %default\n"
      "    keyexchange=ikev1\n"
      "    authby=secret\n"
      "    ike=aes256-sha1-modp1024,aes128-sha1-modp1024,3des-sha1-modp1024!\n"
      "    esp=aes256-sha1,aes128-sha1,3des-sha1!\n"
      "    keyingtries=3\n"
      "    ikelifetime=8h\n"
      "    lifetime=1h\n"
      "    dpdaction=clear\n"
      "    dpddelay=30s\n"
      "    dpdtimeout=120s\n"
      "    rekey=no\n"
      "    forceencaps=yes\n"
      "    fragmentation=yes\n"
      "\n"
      "conn L2TP-PSK\n"
      "    left=%any\n"
      "    leftid={}\n"
      "    leftfirewall=yes\n"
      "    leftprotoport=17/{}\n"
      "    right=%any\n"
      "    rightprotoport=17/%any\n"
      "    type=transport\n"
      "    auto=add\n"
      "    also=%default\n",
      a.serverIP, a.l2tpPort);
}

std::string ipsecSecrets(const InstallAnswers& a) {
  return pskSecretsLine(a.l2tpPSK) + "\n";
}

std::string xl2tpdConf(const InstallAnswers& a) {
  return fmt::format(
      "[global]\n"
      "port = {0}\n"
      "\n"
      "[lns default]\n"
      "ip range = {1}.2-{1}.255\n"
      "local ip = {1}.1\n"
      "require chap = yes\n"
      "refuse pap = yes\n"
      "require authentication = yes\n"
      "name = l2tpd\n"
      "ppp debug = yes\n"
      "pppoptfile = /etc/ppp/options.xl2tpd\n"
      "length bit = yes\n",
      a.l2tpPort, a.l2tpRange);
}

std::string optionsXl2tpd() {
  return "ipcp-accept-local\n"
         "ipcp-accept-remote\n"
         "require-mschap-v2\n"
         "ms-dns 8.8.8.8\n"
         "ms-dns 114.114.114.114\n"
         "noccp\n"
         "auth\n"
         "hide-password\n"
         "idle 1800\n"
         "mtu 1410\n"
         "mru 1410\n"
         "nodefaultroute\n"
         "debug\n"
         "proxyarp\n"
         "connect-delay 5000\n";
}

// Every account has a fixed address in chap-secrets, and pppd puts it in place of the one
// the daemon offers; the daemons' pools only count sessions. They span every address an
// account can hold (.2-.255), so a pool never refuses a login while an account's address is
// free: one device per account (oneDeviceHook) keeps live sessions to one per address. The
// pools stay, rather than xl2tpd's "assign ip = no" or pptpd's "delegate": without them an
// operator's own account with "*" for its address would get none. pptpd also stops at its
// own connection limit, 100 unless raised.
std::string pptpdConf(const InstallAnswers& a) {
  return fmt::format(
      "option /etc/ppp/pptpd-options\n"
      "debug\n"
      "localip {0}.1\n"
      "remoteip {0}.2-255\n"
      "connections 254\n",
      a.pptpRange);
}

std::string pptpdOptions() {
  return "name pptpd\n"
         "refuse-pap\n"
         "refuse-chap\n"
         "refuse-mschap\n"
         "require-mschap-v2\n"
         "require-mppe-128\n"
         "ms-dns 8.8.8.8\n"
         "ms-dns 114.114.114.114\n"
         "proxyarp\n"
         "lock\n"
         "nobsdcomp\n"
         "novj\n"
         "novjccomp\n"
         "nologfd\n";
}

std::string oneDeviceHook(const InstallAnswers& a) {
  return fmt::format(
      "#!/bin/sh\n"
      "# Written by vpn-installer: one device per L2TP/PPTP account.\n"
      "# Each account always gets its one address, so a second login would share it with the\n"
      "# first session and break both. The new login takes the address over: the session that\n"
      "# holds it ends as pppd ends one (a Terminate-Request to its device) before this link\n"
      "# comes up. Links with other local addresses (other servers, uplinks) are left alone.\n"
      "# From /etc/ppp/ip-pre-up: interface tty speed local-address peer-address ipparam\n"
      "iface=$1 local=$4 peer=$5\n"
      "case \"$local\" in\n"
      "  {0}.1|{1}.1) ;;\n"
      "  *) exit 0 ;;\n"
      "esac\n"
      "for other in $(ip -o -4 addr show | awk -v me=\"$iface\" -v l=\"$local\" -v p=\"$peer/32\" \\\n"
      "    '$2 != me && $3 == \"inet\" && $4 == l && $5 == \"peer\" && $6 == p {{ print $2 }}'); do\n"
      "  # A link that is still down is another new login in this same step: not a session.\n"
      "  ip link show dev \"$other\" up 2>/dev/null | grep -q . || continue\n"
      "  pid=$(head -n 1 \"/run/$other.pid\" 2>/dev/null)\n"
      "  case \"$pid\" in ''|*[!0-9]*) continue ;; esac\n"
      "  [ \"$(cat \"/proc/$pid/comm\" 2>/dev/null)\" = pppd ] || continue\n"
      "  logger -t vpn-one-device -p daemon.notice \\\n"
      "    \"$peer logged in again on $iface: ending its session on $other (pppd $pid)\"\n"
      "  kill -TERM \"$pid\"\n"
      "  # A device that is still there answers at once; a gone one is not waited for long.\n"
      "  i=0\n"
      "  while [ $i -lt 30 ] && kill -0 \"$pid\" 2>/dev/null; do sleep 0.1; i=$((i + 1)); done\n"
      "  kill -KILL \"$pid\" 2>/dev/null\n"
      "  i=0\n"
      "  while [ $i -lt 50 ] && ip link show dev \"$other\" >/dev/null 2>&1; do\n"
      "    sleep 0.1\n"
      "    i=$((i + 1))\n"
      "  done\n"
      "done\n"
      "exit 0\n",
      a.l2tpRange, a.pptpRange);
}

std::string buildChapSecrets(const InstallAnswers& a, const BatchSecrets& batch) {
  std::string out =
      "# Secrets for authentication using CHAP\n"
      "# client    server    secret    IP addresses\n";
  auto append = [&out](const Account& account) { out += chapSecretsLine(account) + "\n"; };
  append({a.l2tpUser, Protocol::L2tp, a.l2tpPassword, a.l2tpRange + ".10"});
  append({a.pptpUser, Protocol::Pptp, a.pptpPassword, a.pptpRange + ".10"});
  for (int i = kFirstBatchNumber; i <= kLastBatchNumber; ++i) {
    const std::string n = std::to_string(i);
    const size_t k = static_cast<size_t>(i - kFirstBatchNumber);
    append({a.l2tpUser + n, Protocol::L2tp, batch.l2tp.at(k), a.l2tpRange + "." + n});
    append({a.pptpUser + n, Protocol::Pptp, batch.pptp.at(k), a.pptpRange + "." + n});
  }
  return out;
}

}  // namespace vpn
