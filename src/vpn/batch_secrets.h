#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vpn/install_answers.h"

namespace vpn {

// Beside each main account, accounts numbered 11 to 255 share its name as a stem and are bound
// to the client address of their number.
inline constexpr int kFirstBatchNumber = 11;
inline constexpr int kLastBatchNumber = 255;
inline constexpr size_t kBatchSecretLength = 10;

// The batch accounts' secrets in number order, 245 for each protocol. Each is its own: holding
// one tells nothing about the main password or any other account.
struct BatchSecrets {
  std::vector<std::string> l2tp;
  std::vector<std::string> pptp;
};

// (client, server) -> secret for every line of a pppd secrets file that parses; a line that
// does not (an open quote, fewer than three words) is skipped, never fatal.
std::map<std::pair<std::string, std::string>, std::string> chapSecretsEntries(
    std::string_view text);

// A batch account keeps the secret that `existingChapSecrets` holds for its name and server
// column, so a second run changes none that operators already handed out; any other draws a
// fresh one. A secret of the form that earlier versions derived (the main password followed
// by the number) is never kept: it is known to everyone who holds the main password.
BatchSecrets chooseBatchSecrets(const InstallAnswers& a, std::string_view existingChapSecrets,
                                const std::function<std::string()>& fresh);

}  // namespace vpn
