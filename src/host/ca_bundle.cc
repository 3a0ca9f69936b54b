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

Result<std::string> caBundlePath() {
  std::string tried;
  for (const char* path : kCaBundles) {
    if (fileExists(path)) return std::string(path);
    tried += tried.empty() ? path : std::string(", ") + path;
  }
  return Result<std::string>::failure("no CA bundle: none of " + tried + " exists");
}

}  // namespace host
