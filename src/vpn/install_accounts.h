#pragma once

// What an installation does to the accounts: the two main accounts its answers name, and
// beside each the numbered batch accounts, while every account that people already use stays.

#include <functional>
#include <string>
#include <vector>

#include "vpn/accounts.h"
#include "vpn/install_answers.h"
#include "vpn/installation.h"

namespace vpn {

// Beside each main account, accounts numbered 11 to 255 share its name as a stem and are bound
// to the client address of their number. The main account has .10; .2 to .9 are for people
// added by name.
inline constexpr int kMainHost = 10;
inline constexpr int kFirstBatchNumber = 11;
inline constexpr int kLastBatchNumber = 255;
inline constexpr size_t kBatchSecretLength = 10;

// The batch accounts' secrets in number order, 245 for each protocol, as a fresh installation
// writes them. Each is its own: holding one tells nothing about the main password or another.
struct BatchSecrets {
  std::vector<std::string> l2tp;
  std::vector<std::string> pptp;
};

// The batch secrets of a fresh installation, drawn one L2TP and one PPTP number by number.
BatchSecrets drawBatchSecrets(const std::function<std::string()>& fresh);

// Brings `accounts` to what the answers promise, for each protocol:
// - accounts bound to the previous range move to the same last octet in the new one;
// - the main account is the typed name with the typed password at .10; when the name changed,
//   the old main account and its batch accounts go, and nothing of theirs passes on;
// - with the same name as before, the batch accounts there keep their secrets (what was handed
//   out stays valid) and those removed stay removed. A kept secret that anyone holding a main
//   password could work out, that password followed by the number (the typed one, or the one
//   the file held), is replaced;
// - for a name new to the file, every batch account is made with a fresh secret, except where
//   its name or its address already belongs to someone;
// - every other account stays as it is.
// `fresh` draws a new secret.
void applyInstallation(Accounts& accounts, const InstallAnswers& a, const PreviousRanges& before,
                       const std::function<std::string()>& fresh);

}  // namespace vpn
