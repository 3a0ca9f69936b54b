#include "vpn/people/book.h"

#include "console/output.h"
#include "vpn/fleet/store_client.h"
#include "vpn/people/book_homes.h"
#include "vpn/random_string.h"

namespace vpn {

std::unique_ptr<Book> openBook(const Installation& in, const Accounts& files,
                               const fleet::Place& here) {
  auto fresh = [] { return randString(kAccountSecretLength); };
  if (!here.hub && !here.standby()) return std::make_unique<FilesBook>(in, files, fresh);
  // On the fleet's hub the people are the store's: FreeRADIUS reads every change at the next
  // login, so nothing is reloaded. The standby reads its copy (and changes nothing: its
  // people commands are refused before).
  fleet::StoreSetting store = fleet::hubStore();
  auto people = fleet::runStore(store, fleet::peopleQuery());
  if (people.failed()) console::fatal(storeFailure(store, people.error()));
  return std::make_unique<StoreBook>(in, std::move(store), fleet::readPeople(*people), fresh);
}

std::string removedText(const Person& removed, bool ikev2) {
  auto login = [](std::string_view label, const std::optional<Account>& a) {
    if (!a) return std::string();
    return " " + std::string(label) + (a->address.empty() ? "" : " " + a->address);
  };
  return login("L2TP/IPsec", removed.l2tp) + login("PPTP", removed.pptp) + (ikev2 ? " IKEv2" : "");
}

}  // namespace vpn
