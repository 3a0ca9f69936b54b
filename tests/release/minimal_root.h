#pragma once

#include <optional>
#include <string>

namespace release {

// A Debian 12 root as "debootstrap --variant=minbase" makes it: no curl, no libcurl, no
// OpenSSL, no CA certificates, like a fresh server. Made once and kept under
// $VPN_TEST_CACHE_DIR (default /var/cache/vpn-installer-test) as "minbase"; tests only ever
// see it through a throw-away overlay (root_run.h).
struct MinimalRoot {
  std::string path;                 // set when the root is there
  std::optional<std::string> skip;  // the package registry cannot be reached
  std::string error;                // anything else that went wrong
};

// The first call on a machine runs debootstrap, which takes minutes; concurrent callers wait
// for it. The mirror is $VPN_TEST_DEBIAN_MIRROR, else the host's own apt entry for bookworm.
MinimalRoot minimalRoot();

}  // namespace release
