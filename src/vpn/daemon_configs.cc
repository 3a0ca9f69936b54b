#include "vpn/daemon_configs.h"

#include "host/files.h"
#include "vpn/batch_secrets.h"
#include "vpn/daemon_texts.h"
#include "vpn/ikev2/texts.h"
#include "vpn/random_string.h"

namespace vpn {
namespace {

constexpr const char* kChapSecretsPath = "/etc/ppp/chap-secrets";

BatchSecrets batchSecretsFor(const InstallAnswers& answers) {
  // An unreadable or missing file only means there is nothing to keep.
  std::string existing = host::readFile(kChapSecretsPath).valueOr("");
  return chooseBatchSecrets(answers, existing, [] { return randString(kBatchSecretLength); });
}

}  // namespace

void writeDaemonConfigs(const InstallAnswers& answers, const std::optional<std::string>& ikev2Pool,
                        console::ConfigWrites& writes) {
  const BatchSecrets batch = batchSecretsFor(answers);
  // Files replaced whole: a daemon restarted after a crash or a full disk finds the old file
  // rather than half of the new one. A secrets file left readable by an earlier tool is
  // tightened, and new secrets are never readable by others, not even while being written.
  auto config = [&](const std::string& path, const std::string& text) {
    writes.replace(path, text, 0644);
  };
  auto secret = [&](const std::string& path, const std::string& text) {
    writes.replace(path, text, 0600, host::ExistingMode::Forced);
  };
  config("/etc/ipsec.conf",
         ipsecConf(answers) + (ikev2Pool ? ikev2Conn(answers, *ikev2Pool) : std::string()));
  secret("/etc/ipsec.secrets",
         ipsecSecrets(answers) + (ikev2Pool ? ikev2Secrets(answers, batch) : std::string()));
  // A directory that cannot be made shows in the errors of the files below it.
  host::bestEffort(host::makeDirs("/etc/xl2tpd", 0755));
  config("/etc/xl2tpd/xl2tpd.conf", xl2tpdConf(answers));
  host::bestEffort(host::makeDirs("/etc/ppp", 0755));
  config("/etc/ppp/options.xl2tpd", optionsXl2tpd());
  config("/etc/pptpd.conf", pptpdConf(answers));
  config("/etc/ppp/pptpd-options", pptpdOptions());
  secret(kChapSecretsPath, buildChapSecrets(answers, batch));
}

}  // namespace vpn
