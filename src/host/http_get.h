#pragma once

#include <chrono>
#include <string>

#include "host/status.h"

namespace host {

// One GET with a time limit for the request as a whole (connecting, redirects, headers and
// body). Returns the body whatever the status; when reading the body breaks off (the time
// limit included), the part already read. Fails only when no reply came at all, with curl's
// account of why: "GET <url>: Could not resolve host: ...".
Result<std::string> httpGet(const std::string& url, std::chrono::milliseconds limit);

}  // namespace host
