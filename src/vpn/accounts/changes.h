#pragma once

// The changes the commands make to the accounts, one person at a time. No I/O.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "host/status.h"
#include "vpn/accounts/accounts.h"

namespace vpn {

// A person's accounts as a command leaves them (or as they were, for one removed).
struct Person {
  std::string name;
  std::optional<Account> l2tp;  // also the IKEv2 login while IKEv2 is set up
  std::optional<Account> pptp;
};

// A secret from `fresh` that is none of `others`: a PPTP secret never opens L2TP, and a new one
// is new.
std::string freshExcept(const std::function<std::string()>& fresh,
                        std::initializer_list<std::string_view> others);

// The address for a new account of `p`: freePersonHost among every host the accounts hold.
std::optional<std::string> freeAddress(const Accounts& accounts, Protocol p,
                                       const std::string& range);

// An L2TP account (the IKEv2 login too) and a PPTP account named `name`, each at a free
// address of its range, with secrets of their own: PPTP's MS-CHAPv2 can be cracked from one
// captured session, so its secret must never open L2TP or IKEv2. Fails when either file knows
// a name that charon takes for the same person, or a range has no address left.
host::Result<Person> addPerson(Accounts& accounts, const ClientRanges& ranges,
                               const std::string& name, const std::function<std::string()>& fresh);

// A fresh secret for each account of `name`; names and addresses stay.
host::Result<Person> rekeyPerson(Accounts& accounts, const std::string& name,
                                 const std::function<std::string()>& fresh);

// Every account and login of `name` goes. The person as they were, for ending their sessions.
host::Result<Person> removePerson(Accounts& accounts, const std::string& name);

}  // namespace vpn
