#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/status.h"

namespace network {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Rewrites in place every line that sets one of the keys, appends the keys that no line sets
// and copies everything else, comments included. Settings are tried and appended in order.
std::string mergeSettings(std::string_view text, const Settings& settings,
                          std::string_view separator);

// Merges into the file at path; a missing file counts as empty.
host::Status updateConfigFile(const std::string& path, const Settings& settings,
                              std::string_view separator);

}  // namespace network
