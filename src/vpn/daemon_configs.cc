#include "vpn/daemon_configs.h"

#include "host/files.h"
#include "vpn/daemon_texts.h"

namespace vpn {
namespace {

void writeConfig(const std::string& path, const std::string& text) {
  (void)host::writeFile(path, text, 0644);
}

// An existing file keeps its mode on truncation, so a secrets file left readable by an
// earlier tool is tightened after the write.
void writeSecret(const std::string& path, const std::string& text) {
  if (!host::writeFile(path, text, 0600)) (void)host::setMode(path, 0600);
}

}  // namespace

void writeDaemonConfigs(const InstallAnswers& answers) {
  writeConfig("/etc/ipsec.conf", ipsecConf(answers));
  writeSecret("/etc/ipsec.secrets", ipsecSecrets(answers));
  (void)host::makeDirs("/etc/xl2tpd", 0755);
  writeConfig("/etc/xl2tpd/xl2tpd.conf", xl2tpdConf(answers));
  (void)host::makeDirs("/etc/ppp", 0755);
  writeConfig("/etc/ppp/options.xl2tpd", optionsXl2tpd());
  writeConfig("/etc/pptpd.conf", pptpdConf(answers));
  writeConfig("/etc/ppp/pptpd-options", pptpdOptions());
  writeSecret("/etc/ppp/chap-secrets", buildChapSecrets(answers));
}

}  // namespace vpn
