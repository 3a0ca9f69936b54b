#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"

namespace host {

// GETs every URL at once and returns the first body that `usable` accepts; the transfers still
// running are aborted then. Fails when all ended without one or the deadline came first ("no
// usable answer from 3 endpoints"), without saying what each endpoint did.
// The deadline is the only time limit; the status code is not looked at, and a body cut short
// by a read error is judged on what arrived. Returns with every connection closed.
// Which addresses a name may resolve to for the requests.
enum class IpVersion { Any, V4 };

Result<std::string> firstUsableBody(const std::vector<std::string>& urls,
                                    std::chrono::milliseconds deadline,
                                    const std::function<bool(std::string_view)>& usable,
                                    IpVersion version = IpVersion::Any);

}  // namespace host
