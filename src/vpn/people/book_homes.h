#pragma once

// The book's two homes (book.h). Each is made from what it holds, so that a test can make one
// with its own secrets and read what saving would write.

#include <string>

#include "vpn/fleet/store.h"
#include "vpn/fleet/store_setting.h"
#include "vpn/people/book.h"

namespace vpn {

// chap-secrets and the EAP lines of ipsec.secrets, through the accounts model: both files are
// written whole, chap-secrets first and put back when ipsec.secrets cannot follow, and charon
// rereads its logins.
class FilesBook final : public Book {
 public:
  FilesBook(Installation in, Accounts files, FreshSecret fresh);

  host::Result<Person> add(const std::string& name) override;
  host::Result<Person> rekey(const std::string& name) override;
  host::Result<Person> remove(const std::string& name) override;
  host::Status limit(const std::string& name, const fleet::LimitChange& change) override;
  bool hadIkev2(const Person& removed) const override;
  bool save() override;
  bool inForce() const override { return reloaded_; }
  bool fleetWide() const override { return false; }
  std::string listing() const override;

  // The two files as save writes them.
  std::string chapSecretsText() const;
  std::string ipsecSecretsText() const;

 private:
  Installation in_;
  Accounts before_;
  Accounts accounts_;
  FreshSecret fresh_;
  bool reloaded_ = false;
};

// The fleet's store on the hub: one row per login with its NT hash, a removal's row that refuses
// the name; FreeRADIUS reads every change at the next login.
class StoreBook final : public Book {
 public:
  StoreBook(Installation in, fleet::StoreSetting store, fleet::StorePeople people,
            FreshSecret fresh);

  host::Result<Person> add(const std::string& name) override;
  host::Result<Person> rekey(const std::string& name) override;
  host::Result<Person> remove(const std::string& name) override;
  host::Status limit(const std::string& name, const fleet::LimitChange& change) override;
  bool hadIkev2(const Person& removed) const override;
  bool save() override;
  bool inForce() const override { return true; }
  bool fleetWide() const override { return true; }
  std::string listing() const override;

  // The statements save runs, in one transaction; empty when nothing changed.
  std::string sql() const { return statements_.empty() ? "" : "BEGIN;\n" + statements_ + "COMMIT;\n"; }

 private:
  Installation in_;
  fleet::StoreSetting store_;
  fleet::StorePeople people_;
  FreshSecret fresh_;
  std::string statements_;
};

// "无法读取账号库 PLACE: WHY".
std::string storeFailure(const fleet::StoreSetting& store, const std::string& why);

}  // namespace vpn
