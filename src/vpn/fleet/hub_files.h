#pragma once

// Every file the hub lays into FreeRADIUS's directory, and Debian's links that go: its two
// sites (every address, a built-in secret) and its EAP module (EAP-TLS and more, tied to the
// inner-tunnel site). No I/O.

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"
#include "vpn/fleet/freeradius_texts.h"

namespace vpn::fleet {

struct FileText {
  std::string path;
  std::string text;
  mode_t mode;
};

inline constexpr std::array<std::string_view, 3> kRadiusLinksReplaced = {
    "sites-enabled/default", "sites-enabled/inner-tunnel", "mods-enabled/eap"};

// The shipped SQL queries of the store's dialect, which the mended copy is made from.
std::string shippedQueriesPath(std::string_view radiusDir, const StoreDriver& driver);

// Under `radiusDir`: the site, the EAP and SQL modules, the mended queries, the local
// dictionary (`dictionary` is what it holds now) and radiusd.conf (`radiusd` is what it holds
// now), over `store` (and `writes`, the store the accounting queue writes into, when it is
// another: with a standby hub). Fails when the shipped queries lack the query that Simultaneous-Use needs, or
// radiusd.conf the settings we change.
host::Result<std::vector<FileText>> hubRadiusFiles(std::string_view radiusDir, const HubSite& site,
                                                   std::string_view shippedQueries,
                                                   std::string_view dictionary,
                                                   std::string_view radiusd,
                                                   const StoreSetting& store,
                                                   const std::optional<StoreSetting>& writes =
                                                       std::nullopt);

}  // namespace vpn::fleet
