#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace host {

// One GET with a time limit for the request as a whole (connecting, redirects, headers and
// body). Returns the body whatever the status; when reading the body breaks off (the time
// limit included), the part already read. nullopt when no reply came at all.
std::optional<std::string> httpGet(const std::string& url, std::chrono::milliseconds limit);

}  // namespace host
