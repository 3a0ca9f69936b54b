#include "vpn/daemon_configs.h"

#include "host/files.h"
#include "vpn/daemon_texts.h"

namespace vpn {
namespace {

// Replaced whole, so a daemon restarted after a crash or a full disk finds the old file
// rather than half of the new one.
void writeConfig(const std::string& path, const std::string& text) {
  (void)host::replaceFile(path, text, 0644);
}

// A secrets file left readable by an earlier tool is tightened, and the new secrets are
// never in a file that others can read, not even while it is written.
void writeSecret(const std::string& path, const std::string& text) {
  (void)host::replaceFile(path, text, 0600, host::ExistingMode::Forced);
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
