#pragma once

#include <optional>
#include <string>

namespace host {

// The trusted-certificate bundle of the distribution we run on, for CURLOPT_CAINFO. The
// self-contained build's libcurl carries no path of its own, and distributions keep the
// bundle in different places. nullopt when none is there: the library's default then applies.
std::optional<std::string> caBundlePath();

}  // namespace host
