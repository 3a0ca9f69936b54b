#pragma once

// What an installation does to the accounts: the two main accounts its answers name, and
// beside each the numbered batch accounts, while every account that people already use stays.
// A fresh file is this, applied to an empty model. No I/O.

#include <functional>
#include <string>
#include <vector>

#include "vpn/accounts/accounts.h"
#include "vpn/install_answers.h"

namespace vpn {

// A main account whose password in the file was not the one this run's answers give: the
// answers' password now holds, and the operator must hear of it (a -passwd since the answers
// were saved is undone).
struct ReplacedMainPassword {
  Protocol protocol;
  std::string name;
};

// Brings `accounts` to what the answers promise, for each protocol:
// - accounts bound to the previous range (`before`, empty where there was none) move to the
//   same last octet in the new one;
// - the main account is the typed name with the typed password at .10; when the name changed,
//   the old main account and its batch accounts go, and nothing of theirs passes on;
// - with the same name as before, the batch accounts there keep their secrets (what was handed
//   out stays valid) and those removed stay removed. A kept secret that anyone holding a main
//   password could work out, that password followed by the number (the typed one, or the one
//   the file held), is replaced;
// - for a name new to the file, every batch account is made with a fresh secret, except where
//   its name (or a name charon takes for it) or its address already belongs to someone;
// - every other account stays as it is.
// `fresh` draws a new secret. Returns the main accounts whose password changed under them.
std::vector<ReplacedMainPassword> applyInstallation(Accounts& accounts, const InstallAnswers& a,
                                                    const ClientRanges& before,
                                                    const std::function<std::string()>& fresh);

}  // namespace vpn
