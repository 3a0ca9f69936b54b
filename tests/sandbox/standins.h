#pragma once

// The recording stand-ins: generated bash scripts that log every start to one file and then
// do what the test asked. Pure text in, text out.

#include <optional>
#include <string>
#include <vector>

#include "sandbox.h"

namespace sandbox {

inline constexpr const char* kLogPath = "/sandbox/log";  // inside the root

// A script that appends one record (DEBIAN_FRONTEND, then argv) to kLogPath and runs
// `snippet` with the arguments in "$@". It records argv[0] as `name`, except that a stand-in
// placed at `fullPath` records that path when it was started by it (the kernel hands a
// script only the path it was started by, not the caller's argv[0]).
std::string standInScript(const std::string& name, const std::string& snippet,
                          const std::optional<std::string>& fullPath = std::nullopt);

// Records are ended by \x1e, fields by \x1f; the first field is "-" when DEBIAN_FRONTEND was
// unset and "=value" when it was set, so an empty value stays distinguishable.
std::vector<Invocation> parseLog(const std::string& text);

// Single-quotes a word for bash.
std::string shellQuote(const std::string& word);

}  // namespace sandbox
