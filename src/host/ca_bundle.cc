#include "host/ca_bundle.h"

#include "host/probes.h"

namespace host {
namespace {

// Most common first; several of these are links to one another where both exist.
constexpr const char* kCaBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Kali, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL and rebuilds
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL, where the above is missing
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/ssl/cert.pem",                                  // Alpine, Arch
};

}  // namespace

std::optional<std::string> caBundlePath() {
  for (const char* path : kCaBundles) {
    if (fileExists(path)) return std::string(path);
  }
  return std::nullopt;
}

}  // namespace host
