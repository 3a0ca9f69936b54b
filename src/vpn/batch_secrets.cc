#include "vpn/batch_secrets.h"

#include <optional>

#include "host/quoting.h"

namespace vpn {

std::map<std::pair<std::string, std::string>, std::string> chapSecretsEntries(
    std::string_view text) {
  std::map<std::pair<std::string, std::string>, std::string> entries;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    auto words = host::pppdWords(line);
    if (!words || words->size() < 3) continue;
    entries.try_emplace({(*words)[0], (*words)[1]}, (*words)[2]);
  }
  return entries;
}

BatchSecrets chooseBatchSecrets(const InstallAnswers& a, std::string_view existingChapSecrets,
                                const std::function<std::string()>& fresh) {
  const auto existing = chapSecretsEntries(existingChapSecrets);
  auto secretFor = [&](const std::string& user, const std::string& server,
                       const std::string& mainPassword, const std::string& number) {
    auto found = existing.find({user + number, server});
    if (found != existing.end() && !found->second.empty() &&
        found->second != mainPassword + number) {
      return found->second;
    }
    return fresh();
  };
  BatchSecrets secrets;
  for (int i = kFirstBatchNumber; i <= kLastBatchNumber; ++i) {
    const std::string n = std::to_string(i);
    secrets.l2tp.push_back(secretFor(a.l2tpUser, "l2tpd", a.l2tpPassword, n));
    secrets.pptp.push_back(secretFor(a.pptpUser, "pptpd", a.pptpPassword, n));
  }
  return secrets;
}

}  // namespace vpn
