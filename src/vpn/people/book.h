#pragma once

// The people a server keeps, in one of two homes: its account files (chap-secrets and the EAP
// lines of ipsec.secrets, on a server alone or a member) or the fleet's store (on the hub). The
// commands ask and change it the same way, and do not know which home they write: each home
// checks, changes and saves as its own files need.

#include <functional>
#include <memory>
#include <string>

#include "host/status.h"
#include "vpn/accounts/accounts.h"
#include "vpn/accounts/changes.h"
#include "vpn/fleet/limits.h"
#include "vpn/fleet/place.h"
#include "vpn/installation.h"

namespace vpn {

// Where a new secret comes from: the system's random source, or a test's.
using FreshSecret = std::function<std::string()>;

class Book {
 public:
  virtual ~Book() = default;

  // A new person with fresh secrets, one for L2TP/IPsec (and IKEv2) and another for PPTP.
  // Fails, with the line the operator reads, when charon would take `name` for someone kept
  // already, or when no address is left for them.
  virtual host::Result<Person> add(const std::string& name) = 0;
  // Fresh secrets for each login of `name`, the old ones never again.
  virtual host::Result<Person> rekey(const std::string& name) = 0;
  // Every login of `name` gone; the person as they were.
  virtual host::Result<Person> remove(const std::string& name) = 0;
  // `name`'s limits changed as asked. Fails, with the line the operator reads, where no limits
  // are kept (the account files) or no such person is.
  virtual host::Status limit(const std::string& name, const fleet::LimitChange& change) = 0;
  // Whether `removed` (as remove returned them) had an IKEv2 login that went with them.
  virtual bool hadIkev2(const Person& removed) const = 0;

  // The change made where the daemons read it. False when it could not be, which was said.
  virtual bool save() = 0;
  // Whether every daemon goes by the saved change now; false was said (the operator is told
  // what to run).
  virtual bool inForce() const = 0;
  // Whether these are the whole fleet's people: a person's sessions end on every member too.
  virtual bool fleetWide() const = 0;

  // -users: everyone kept, and who is online.
  virtual std::string listing() const = 0;
};

// This server's book: the store on the fleet's hub, else the account files. `files` is what
// the files hold now. A store that cannot be read ends the process.
std::unique_ptr<Book> openBook(const Installation& in, const Accounts& files,
                               const fleet::Place& here);

// What a removal says went: each login, and the addresses the files held.
std::string removedText(const Person& removed, bool ikev2);

}  // namespace vpn
