#include "vpn/ikev2/files.h"

#include <string>

#include "host/files.h"
#include "vpn/ikev2/certificates.h"
#include "vpn/ikev2/profiles.h"

namespace vpn {
namespace {

const std::string kServerCert(kIkev2ServerCertPath);
const std::string kServerKey(kIkev2ServerKeyPath);
const std::string kCharonCa(kIkev2CharonCaPath);
const std::string kClientDir(kIkev2ClientDir);

std::string clientFile(std::string_view name) {
  return kClientDir + "/" + std::string(name);
}

// What an earlier run left: nothing when any of the three is missing or unreadable.
std::optional<Ikev2Credentials> existingCredentials() {
  auto ca = host::readFile(kCharonCa);
  auto cert = host::readFile(kServerCert);
  auto key = host::readFile(kServerKey);
  if (ca.failed() || cert.failed() || key.failed()) return std::nullopt;
  return Ikev2Credentials{*ca, *cert, *key};
}

void writeServerFiles(const Ikev2Credentials& c, console::ConfigWrites& writes) {
  // Debian ships these; a directory that cannot be made shows in the files' own errors.
  host::bestEffort(host::makeDirs("/etc/ipsec.d/certs", 0755));
  host::bestEffort(host::makeDirs("/etc/ipsec.d/cacerts", 0755));
  host::bestEffort(host::makeDirs("/etc/ipsec.d/private", 0700));
  writes.replace(kServerCert, c.serverCertPem, 0644);
  writes.replace(kServerKey, c.serverKeyPem, 0600, host::ExistingMode::Forced);
  writes.replace(kCharonCa, c.caCertPem, 0644);
}

void writeClientFiles(const InstallAnswers& a, const Ikev2Credentials& c,
                      console::ConfigWrites& writes) {
  // Only root hands the profiles out.
  host::bestEffort(host::makeDirs(kClientDir, 0700));
  host::bestEffort(host::setMode(kClientDir, 0700));
  const Ikev2ProfileValues values{a.serverIP, a.l2tpUser, c.caCertPem};
  writes.replace(clientFile(kIkev2ClientCaName), c.caCertPem, 0644);
  writes.replace(clientFile(kIkev2AppleProfileName), appleMobileconfig(values), 0644);
  writes.replace(clientFile(kIkev2AndroidProfileName), strongswanAppProfile(values), 0644);
  writes.replace(clientFile(kIkev2WindowsScriptName), windowsVpnScript(values), 0644);
}

}  // namespace

Ikev2Certificates installIkev2Files(const InstallAnswers& a, time_t now,
                                    console::ConfigWrites& writes) {
  std::optional<Ikev2Credentials> existing = existingCredentials();
  Ikev2Certificates outcome = Ikev2Certificates::Kept;
  if (!existing || !keepIkev2Credentials(*existing, a.serverIP, now)) {
    outcome =
        host::readFile(kServerCert).failed() ? Ikev2Certificates::Made : Ikev2Certificates::Renewed;
    auto made = makeIkev2Credentials(a.serverIP, now);
    if (made.failed()) {
      for (const std::string& path : {kServerCert, kServerKey, kCharonCa}) {
        writes.recordFailure(path, made.error());
      }
      return Ikev2Certificates::Failed;
    }
    existing = std::move(made).value();
  }
  writeServerFiles(*existing, writes);
  writeClientFiles(a, *existing, writes);
  return outcome;
}

}  // namespace vpn
