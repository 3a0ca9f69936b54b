#pragma once

// A test that cannot run on this machine (no root, no namespaces, a tool missing) skips, and
// ctest counts a skip as a pass. Where everything must run, as in CI, VPN_TEST_NO_SKIPS=1
// turns such a skip into a failure that names what was missing.

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace testsupport {

inline bool skipsForbidden() {
  const char* value = std::getenv("VPN_TEST_NO_SKIPS");
  return value && std::string_view(value) == "1";
}

}  // namespace testsupport

// Returns from the test like GTEST_SKIP, so it stands where GTEST_SKIP would.
#define VPN_SKIP(reason)                                                                 \
  do {                                                                                   \
    if (::testsupport::skipsForbidden()) {                                               \
      GTEST_FAIL() << "cannot run here, and VPN_TEST_NO_SKIPS=1 forbids skipping: "      \
                   << (reason);                                                          \
    } else {                                                                             \
      GTEST_SKIP() << (reason);                                                          \
    }                                                                                    \
  } while (0)
