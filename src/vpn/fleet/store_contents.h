#pragma once

// Everything the store holds that the program keeps: the people and the accounting, as rows
// of data, read in one moment and written back whole, on either engine. What an export
// carries, an import restores and a hub made before moves from SQLite into PostgreSQL.

#include <string>
#include <vector>

#include "host/status.h"
#include "vpn/fleet/store_rows.h"
#include "vpn/fleet/store_setting.h"

namespace vpn::fleet {

struct StoreContents {
  std::vector<StoreRow> people;      // radcheck
  std::vector<StoreRow> accounting;  // radacct
};

// Both tables in one transaction; fails on output that is not their rows.
host::Result<StoreContents> readStoreContents(const StoreSetting& store);

// Both tables' texts as an export carries them, each checked as an import checks it; why not,
// naming what an import would refuse.
struct StoreTexts {
  std::string people;
  std::string accounting;
};
host::Result<StoreTexts> checkedStoreTexts(const StoreContents& contents);

// Every row of both tables replaced with `contents`, all or none.
host::Status writeStoreContents(const StoreSetting& store, const StoreContents& contents);

}  // namespace vpn::fleet
