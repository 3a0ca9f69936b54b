#include "vpn/fleet/store_contents.h"

#include <string>
#include <string_view>

#include "vpn/fleet/store_client.h"

namespace vpn::fleet {

host::Result<StoreContents> readStoreContents(const StoreSetting& store) {
  using R = host::Result<StoreContents>;
  // One snapshot for both tables; between them a line that no row can be.
  const std::string begin = store.engine == Engine::Sqlite
                                ? "BEGIN;\n"
                                : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY;\n";
  auto output = runStore(store, begin + rowsQuery(radcheckTable(), store.engine) +
                                    "SELECT '-';\n" +
                                    rowsQuery(radacctTable(), store.engine) + "COMMIT;\n");
  if (output.failed()) return R::failure(output.error());
  const std::string_view out = *output;
  const size_t cut = out.starts_with("-\n") ? 0 : out.find("\n-\n");
  if (cut == std::string_view::npos) return R::failure("查询的输出不完整");
  auto people = readRowsOutput(radcheckTable(), out.substr(0, cut));
  if (people.failed()) return R::failure(people.error());
  auto accounting = readRowsOutput(radacctTable(), out.substr(cut == 0 ? 2 : cut + 3));
  if (accounting.failed()) return R::failure(accounting.error());
  return StoreContents{std::move(people).value(), std::move(accounting).value()};
}

host::Status writeStoreContents(const StoreSetting& store, const StoreContents& contents) {
  const std::string sql = "BEGIN;\n" +
                          replaceRowsSql(radcheckTable(), contents.people, store.engine) +
                          replaceRowsSql(radacctTable(), contents.accounting, store.engine) +
                          "COMMIT;\n";
  auto written = runStore(store, sql);
  return written.failed() ? host::Status::failure(written.error()) : host::Status::success();
}

host::Result<StoreTexts> checkedStoreTexts(const StoreContents& contents) {
  StoreTexts texts{rowsText(radcheckTable(), contents.people),
                   rowsText(radacctTable(), contents.accounting)};
  for (const auto& [table, text] : {std::pair{&radcheckTable(), &texts.people},
                                    std::pair{&radacctTable(), &texts.accounting}}) {
    if (auto checked = parseRowsText(*table, *text); checked.failed()) {
      return host::Result<StoreTexts>::failure(checked.error());
    }
  }
  return texts;
}

}  // namespace vpn::fleet
