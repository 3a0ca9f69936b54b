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
      "ip range = {1}.11-{1}.255\n"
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

std::string pptpdConf(const InstallAnswers& a) {
  return fmt::format(
      "option /etc/ppp/pptpd-options\n"
      "debug\n"
      "localip {0}.1\n"
      "remoteip {0}.11-255\n",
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
