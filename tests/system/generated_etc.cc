#include "generated_etc.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "host/files.h"
#include "vpn/daemon_texts.h"
#include "vpn/ikev2/texts.h"
#include "vpn/one_device_hook.h"

namespace systemtest {

TempDir::TempDir() {
  char name[] = "/tmp/vpn-system-XXXXXX";
  if (mkdtemp(name) != nullptr) path_ = name;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

vpn::InstallAnswers defaultAnswers() {
  return {.serverIP = "203.0.113.7",
          .l2tpRange = "10.10.10",
          .l2tpPort = "1701",
          .l2tpUser = "k3Tq9",
          .l2tpPassword = "Wm4xR7p",
          .l2tpPSK = "Zr8fQ2mXc5Lh1Vt9Bn4K",
          .pptpRange = "192.168.30",
          .pptpPort = "1723",
          .pptpUser = "p7Hd2",
          .pptpPassword = "Ys3Gk8v"};
}

void put(const std::string& path, const std::string& text, mode_t mode) {
  if (auto made = host::makeDirs(std::filesystem::path(path).parent_path()); made.failed()) {
    ADD_FAILURE() << made.error();
  }
  if (auto written = host::writeFile(path, text, mode); written.failed()) {
    ADD_FAILURE() << written.error();
  }
}

std::string ikev2ClientConn(const std::string& conn, const std::string& user,
                            const std::string& serverId) {
  return fmt::format(
      "conn {}\n"
      "    keyexchange=ikev2\n"
      "    left=10.10.10.5\n"
      "    leftsourceip=%config\n"
      "    leftauth=eap-mschapv2\n"
      "    eap_identity={}\n"
      "    right=10.10.10.1\n"
      "    rightid={}\n"
      "    rightauth=pubkey\n"
      "    rightsubnet=198.51.100.0/24\n"
      "    keyingtries=1\n"
      "    auto=add\n",
      conn, user, serverId);
}

vpn::BatchSecrets batchSecrets() {
  vpn::BatchSecrets b;
  for (int n = 1; n <= 490; n += 2) {
    b.l2tp.push_back("Bs" + std::to_string(n));
    b.pptp.push_back("Bs" + std::to_string(n + 1));
  }
  return b;
}

void writeDaemonFiles(const std::string& root, const vpn::InstallAnswers& a,
                      const vpn::Ikev2Plan& ikev2) {
  const std::string etc = root + "/etc";
  const vpn::MadeFiles accounts = vpn::madeFreshFiles(a, ikev2.enabled, batchSecrets());
  struct File {
    std::string path;
    std::string text;
    mode_t mode;
  };
  const File files[] = {
      {"/ipsec.conf",
       vpn::ipsecConf(a) + (ikev2.enabled ? vpn::ikev2Conn(ikev2, vpn::defaultDnsServers()) : ""),
       0644},
      {"/ipsec.secrets", accounts.ipsecSecrets, 0600},
      {"/xl2tpd/xl2tpd.conf", vpn::xl2tpdConf(a), 0644},
      {"/ppp/options.xl2tpd", vpn::optionsXl2tpd(vpn::defaultDnsServers()), 0644},
      {"/pptpd.conf", vpn::pptpdConf(a), 0644},
      {"/ppp/pptpd-options", vpn::pptpdOptions(vpn::defaultDnsServers()), 0644},
      {"/ppp/chap-secrets", accounts.chapSecrets, 0600},
      {"/ppp/ip-pre-up.d/vpn-one-device", vpn::oneDeviceHook({a.l2tpRange, a.pptpRange}), 0755},
  };
  for (const File& f : files) put(etc + f.path, f.text, f.mode);
}

IsolatedRun runOverDaemonFiles(const std::string& script, const vpn::InstallAnswers& a,
                               const std::vector<std::string>& extra, std::chrono::seconds limit) {
  TempDir work;
  writeDaemonFiles(work.path() + "/root", a);
  std::vector<std::string> args = {work.path() + "/root", work.path()};
  args.insert(args.end(), extra.begin(), extra.end());
  return runIsolated(script, args, limit);
}

}  // namespace systemtest
