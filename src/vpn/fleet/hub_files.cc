/*
 * Composes the paths, texts and modes of FreeRADIUS's files in memory and leaves the writing to
 * the caller. hubRadiusFiles first mends the two shipped texts, the steps that can fail, and then
 * builds the list from them, the site and the store, so a caller gets the whole set or an error.
 */
#include "vpn/fleet/hub_files.h"

#include <fmt/format.h>

namespace vpn::fleet {

std::string shippedQueriesPath(std::string_view radiusDir, const StoreDriver& driver) {
  return fmt::format("{}/mods-config/sql/main/{}/queries.conf", radiusDir, driver.dialect);
}

host::Result<std::vector<FileText>> hubRadiusFiles(std::string_view radiusDir, const HubSite& site,
                                                   std::string_view shippedQueries,
                                                   std::string_view dictionary,
                                                   std::string_view shippedRadiusd,
                                                   const StoreSetting& store,
                                                   const std::optional<StoreSetting>& writes) {
  auto queries = mendedQueries(shippedQueries, store.engine);
  if (queries.failed()) return host::Result<std::vector<FileText>>::failure(queries.error());
  auto radiusd = mendedRadiusdConf(shippedRadiusd);
  if (radiusd.failed()) return host::Result<std::vector<FileText>>::failure(radiusd.error());
  const std::string dir(radiusDir);
  // A copy, because whether the queue uses "sql_write" follows from `writes` alone, whatever the
  // caller's site says.
  HubSite queueSite = site;
  queueSite.writeModule = writes.has_value();
  // The mended queries get a name of their own, so the shipped file stays intact as the source for
  // the next run. With `writes` given, mods-enabled/sql holds two instances, "sql" and
  // "sql_write", and both read this file.
  const std::string queriesPath = dir + "/mods-config/sql/main/vpn-installer-queries.conf";
  // Secrets and the store's place: readable by FreeRADIUS's group, as Debian's own files.
  std::vector<FileText> files{
      {dir + "/sites-enabled/vpn-installer", radiusSite(queueSite, store.engine), 0640},
      {dir + "/mods-enabled/eap", radiusEapModule(), 0640},
      {dir + "/mods-enabled/vpn_installer_queue", radiusQueueModule(site.queue), 0640},
      {dir + "/mods-enabled/sql",
       radiusSqlModule(store, queriesPath) +
           (writes ? radiusSqlModule(*writes, queriesPath, "sql_write") : std::string()),
       0640},
      {queriesPath, std::move(queries).value(), 0640},
      {dir + "/dictionary", withStoreAttribute(dictionary), 0640},
      {dir + "/radiusd.conf", std::move(radiusd).value(), 0640},
  };
  // libpq reads only a password file that no group can read.
  if (!store.password.empty()) files.push_back({std::string(kRadiusPgpassPath), pgpassText(store), 0600});
  return files;
}

}  // namespace vpn::fleet
