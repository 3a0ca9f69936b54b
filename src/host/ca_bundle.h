#pragma once

#include <string>

#include "host/status.h"

namespace host {

// The trusted-certificate bundle of the distribution we run on, for CURLOPT_CAINFO. The
// self-contained build's libcurl carries no path of its own, and distributions keep the
// bundle in different places. Fails when none of the known paths exists.
Result<std::string> caBundlePath();

}  // namespace host
