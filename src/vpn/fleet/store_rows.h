#pragma once

// The store's rows as data that leaves the hub and comes back on another: the people
// (radcheck) and the accounting (radacct), each row checked value by value. An export reads
// them with a query whose output cannot be mistaken (every value hex-encoded), keeps them as a
// table of text in PostgreSQL's COPY text format (a header of the column names, then one
// tab-separated line per row, "\N" for NULL), and an import writes them back with statements
// of its own, every value a hex literal. Nothing of the file is ever run. No I/O.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {

// The tables that travel, by name: "radcheck", "radacct".
struct StoreTable;
const StoreTable& radcheckTable();
const StoreTable& radacctTable();
std::string_view tableName(const StoreTable& table);

using StoreRow = std::vector<std::optional<std::string>>;  // one value per column, nullopt: NULL

// The query (for the engine) that prints every row of `table` in the order they were written, and its output
// read back. Fails on output that is not such rows.
std::string rowsQuery(const StoreTable& table, Engine e);
host::Result<std::vector<StoreRow>> readRowsOutput(const StoreTable& table,
                                                   std::string_view output);

// The rows as the file holds them, and read back from it: fails, naming the line, on a header
// that is not the table's columns, on a line with another number of values and on any value
// that is not what the program or FreeRADIUS writes there.
std::string rowsText(const StoreTable& table, const std::vector<StoreRow>& rows);
host::Result<std::vector<StoreRow>> parseRowsText(const StoreTable& table, std::string_view text);

// The statements (for the engine) that replace every row of `table` with `rows`; all or none
// in the caller's transaction.
std::string replaceRowsSql(const StoreTable& table, const std::vector<StoreRow>& rows, Engine e);

}  // namespace vpn::fleet
