#include "vpn/versioned_text.h"

#include <charconv>

#include <fmt/format.h>

#include "host/text.h"

namespace vpn {

host::Result<std::vector<KeyedLine>> keyedLines(std::string_view text, std::string_view magic,
                                                int known, std::string_view notOurs) {
  using R = host::Result<std::vector<KeyedLine>>;
  bool headed = false;
  std::vector<KeyedLine> out;
  for (std::string_view raw : host::cutAtLineFeeds(text)) {
    const std::string_view line = host::trimBlank(raw);
    if (line.empty() || line.front() == '#') continue;
    const size_t space = line.find_first_of(" \t");
    const KeyedLine keyed{
        line.substr(0, space),
        space == std::string_view::npos ? std::string_view() : host::trimBlank(line.substr(space))};
    if (headed) {
      out.push_back(keyed);
      continue;
    }
    if (keyed.key != magic) return R::failure(std::string(notOurs));
    if (!host::isDecimalIn(keyed.value, 1, 1 << 30)) return R::failure("版本号不对");
    int version = 0;
    std::from_chars(keyed.value.data(), keyed.value.data() + keyed.value.size(), version);
    if (version > known) {
      return R::failure(fmt::format("格式版本 {} 比本程序 ({}) 新，请先更新本程序", version, known));
    }
    headed = true;
  }
  if (!headed) return R::failure(std::string(notOurs));
  return out;
}

}  // namespace vpn
