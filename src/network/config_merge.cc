#include "network/config_merge.h"

#include <set>

#include "host/files.h"
#include "host/text.h"

namespace network {
namespace {

std::string withoutSpaces(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

}  // namespace

std::string mergeSettings(std::string_view text, const Settings& settings,
                          std::string_view separator) {
  // Only tabs and other white space stay significant: "key=1" and "key = 1" are the same line.
  std::vector<std::string> patterns;
  for (const auto& [key, value] : settings) {
    patterns.push_back(withoutSpaces(key) + std::string(host::trimSpace(separator)));
  }

  std::vector<std::string> out;
  std::set<std::string> done;
  for (std::string_view line : host::cutAtLineFeeds(text)) {
    std::string_view trimmed = host::trimSpace(line);
    if (trimmed.starts_with('#')) {
      out.emplace_back(line);
      continue;
    }
    const std::string compact = withoutSpaces(trimmed);
    bool replaced = false;
    for (size_t i = 0; i < settings.size() && !replaced; ++i) {
      if (!compact.starts_with(patterns[i])) continue;
      const auto& [key, value] = settings[i];
      out.push_back(key + std::string(separator) + value);
      done.insert(key);
      replaced = true;
    }
    if (!replaced) out.emplace_back(line);
  }
  for (const auto& [key, value] : settings) {
    if (!done.contains(key)) out.push_back(key + std::string(separator) + value);
  }

  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += out[i];
  }
  if (!joined.ends_with('\n')) joined += '\n';
  return joined;
}

host::Status updateConfigFile(const std::string& path, const Settings& settings,
                              std::string_view separator) {
  auto current = host::readFile(path, host::Missing::Empty);
  if (current.failed()) return current.status();
  return host::replaceFile(path, mergeSettings(*current, settings, separator), 0644);
}

}  // namespace network
