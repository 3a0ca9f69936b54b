#include "vpn/ikev2/files.h"

#include <string>

#include "host/files.h"
#include "host/probes.h"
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

// The CA and the three profiles in `dir`, for `values.user`. Only root hands them out.
void writeClientFiles(const std::string& dir, const Ikev2ProfileValues& values,
                      console::ConfigWrites& writes) {
  host::bestEffort(host::makeDirs(dir, 0700));
  host::bestEffort(host::setMode(dir, 0700));
  auto file = [&dir](std::string_view name) { return dir + "/" + std::string(name); };
  writes.replace(file(kIkev2ClientCaName), values.caCertPem, 0644);
  writes.replace(file(kIkev2AppleProfileName), appleMobileconfig(values), 0644);
  writes.replace(file(kIkev2AndroidProfileName), strongswanAppProfile(values), 0644);
  writes.replace(file(kIkev2WindowsScriptName), windowsVpnScript(values), 0644);
}

// Whether devices may trust a CA from an earlier run: its copy for charon or the one handed
// out to users.
bool anyCaBefore() {
  return host::readFile(kCharonCa).succeeded() ||
         host::readFile(clientFile(kIkev2ClientCaName)).succeeded();
}

}  // namespace

std::string personIkev2Dir(const std::string& name) {
  return kClientDir + "/" + name;
}

void writePersonIkev2Files(const std::string& name, const std::string& serverAddress,
                           console::ConfigWrites& writes) {
  const std::string dir = personIkev2Dir(name);
  auto ca = host::readFile(kCharonCa);
  if (ca.failed()) {
    for (std::string_view file : kSharedClientFiles) {
      writes.recordFailure(dir + "/" + std::string(file), ca.error());
    }
    return;
  }
  writeClientFiles(dir, {serverAddress, name, *ca}, writes);
}

host::Status removePersonIkev2Files(const std::string& name) {
  return host::removeTree(personIkev2Dir(name));
}

Ikev2Certificates installIkev2Files(const InstallAnswers& a, const Ikev2Plan& plan, time_t now,
                                    const std::vector<std::string>& people,
                                    console::ConfigWrites& writes) {
  std::optional<Ikev2Credentials> existing = existingCredentials();
  Ikev2Certificates outcome = Ikev2Certificates::Kept;
  if (!existing || !keepIkev2Credentials(*existing, plan.serverId, now)) {
    // A CA that devices may already trust is being replaced: they must import the new one,
    // whichever of the server's files had gone missing.
    outcome = anyCaBefore() ? Ikev2Certificates::Renewed : Ikev2Certificates::Made;
    auto made = makeIkev2Credentials(plan.serverId, plan.serverAddress, now);
    if (made.failed()) {
      for (const std::string& path : {kServerCert, kServerKey, kCharonCa}) {
        writes.recordFailure(path, made.error());
      }
      return Ikev2Certificates::Failed;
    }
    existing = std::move(made).value();
  }
  writeServerFiles(*existing, writes);
  writeClientFiles(kClientDir, {plan.serverId, a.l2tpUser, existing->caCertPem}, writes);
  // Each person added by name has a folder of their own, which must follow a new CA.
  for (const std::string& name : people) {
    if (!host::dirExists(personIkev2Dir(name))) continue;
    writeClientFiles(personIkev2Dir(name), {plan.serverId, name, existing->caCertPem}, writes);
  }
  return outcome;
}

}  // namespace vpn
