#include "vpn/daemon_texts.h"

#include <fmt/format.h>

#include "vpn/accounts/layout.h"
#include "vpn/connection_names.h"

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
      "conn {}\n"
      "    left=%any\n"
      "    leftid={}\n"
      "    leftfirewall=yes\n"
      "    leftprotoport=17/{}\n"
      "    right=%any\n"
      "    rightprotoport=17/%any\n"
      "    type=transport\n"
      "    auto=add\n"
      "    also=%default\n",
      kL2tpConnName, a.serverIP, a.l2tpPort);
}

std::string xl2tpdConf(const InstallAnswers& a) {
  return fmt::format(
      "[global]\n"
      "port = {0}\n"
      "\n"
      "[lns default]\n"
      "ip range = {1}-{2}\n"
      "local ip = {3}\n"
      "require chap = yes\n"
      "refuse pap = yes\n"
      "require authentication = yes\n"
      "name = l2tpd\n"
      "ppp debug = yes\n"
      "pppoptfile = /etc/ppp/options.xl2tpd\n"
      "length bit = yes\n"
      // pppd gets the tunnel's peer as its ipparam: the radius plugin reports it as the
      // Calling-Station-Id, where the fleet's -users finds the client's address.
      "pass peer = yes\n",
      a.l2tpPort, hostAddress(a.l2tpRange, kFirstPersonHost),
      hostAddress(a.l2tpRange, kLastBatchHost), hostAddress(a.l2tpRange, kServerHost));
}

std::string optionsXl2tpd(const DnsServers& dns) {
  return "ipcp-accept-local\n"
         "ipcp-accept-remote\n"
         "require-mschap-v2\n" +
         msDnsLines(dns) +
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
// free: one device per account (one_device_hook.h) keeps live sessions to one per address. The
// pools stay, rather than xl2tpd's "assign ip = no" or pptpd's "delegate": without them an
// operator's own account with "*" for its address would get none. pptpd also stops at its
// own connection limit, 100 unless raised.
std::string pptpdConf(const InstallAnswers& a) {
  return fmt::format(
      "option /etc/ppp/pptpd-options\n"
      "debug\n"
      "localip {0}\n"
      "remoteip {1}-{2}\n"
      "connections {3}\n",
      hostAddress(a.pptpRange, kServerHost), hostAddress(a.pptpRange, kFirstPersonHost),
      kLastBatchHost, kLastBatchHost - kFirstPersonHost + 1);
}

std::string pptpdOptions(const DnsServers& dns) {
  return "name pptpd\n"
         "refuse-pap\n"
         "refuse-chap\n"
         "refuse-mschap\n"
         "require-mschap-v2\n"
         "require-mppe-128\n" +
         msDnsLines(dns) +
         "proxyarp\n"
         "lock\n"
         "nobsdcomp\n"
         "novj\n"
         "novjccomp\n"
         "nologfd\n";
}

}  // namespace vpn
