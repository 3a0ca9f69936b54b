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

std::string profileText(std::string_view file, const Ikev2ProfileValues& v) {
  if (file == kIkev2AppleProfileName) return appleMobileconfig(v);
  if (file == kIkev2AndroidProfileName) return strongswanAppProfile(v);
  return windowsVpnScript(v);
}

// The three profiles of `server` (empty: this one) in `dir`.
void writeProfiles(const std::string& dir, std::string_view server, const Ikev2ProfileValues& v,
                   console::ConfigWrites& writes) {
  for (std::string_view f : kIkev2ProfileNames) {
    const std::string name = server.empty() ? std::string(f) : otherServerFileName(f, server);
    writes.replace(dir + "/" + name, profileText(f, v), 0644);
  }
}

// The CA and the three profiles in `dir`, for `values.user`, and those of each of `others`.
// Only root hands them out.
void writeClientFiles(const std::string& dir, const Ikev2ProfileValues& values,
                      const std::vector<Ikev2OtherServer>& others, console::ConfigWrites& writes) {
  host::bestEffort(host::makeDirs(dir, 0700));
  host::bestEffort(host::setMode(dir, 0700));
  writes.replace(dir + "/" + std::string(kIkev2ClientCaName), values.caCertPem, 0644);
  writeProfiles(dir, "", values, writes);
  for (const Ikev2OtherServer& other : others) {
    writeProfiles(dir, other.name, {other.address, values.user, values.caCertPem}, writes);
  }
}

// Whether devices may trust a CA from an earlier run: its copy for charon or the one handed
// out to users.
bool anyCaBefore() {
  return host::readFile(kCharonCa).succeeded() ||
         host::readFile(clientFile(kIkev2ClientCaName)).succeeded();
}

// The main folder and every person's folder, each with its user: the main account's name is
// the one its own Android profile gives (empty when it gives none).
std::vector<std::pair<std::string, std::string>> clientFolders() {
  auto main = host::readFile(clientFile(kIkev2AndroidProfileName));
  std::vector<std::pair<std::string, std::string>> folders = {
      {kClientDir, androidProfileUser(main.valueOr("")).value_or("")}};
  for (const std::string& entry : host::listDir(kClientDir).valueOr({})) {
    if (host::dirExists(clientFile(entry))) folders.emplace_back(clientFile(entry), entry);
  }
  return folders;
}

}  // namespace

std::optional<Ikev2Authority> keptAuthority() {
  auto cert = host::readFile(kCharonCa);
  auto key = host::readFile(std::string(kIkev2CaKeyPath));
  if (cert.failed() || key.failed()) return std::nullopt;
  Ikev2Authority ca{*cert, *key};
  if (!authorityUsable(ca)) return std::nullopt;
  return ca;
}

std::string personIkev2Dir(const std::string& name) {
  return kClientDir + "/" + name;
}

void writePersonIkev2Files(const std::string& name, const std::string& serverAddress,
                           const std::vector<Ikev2OtherServer>& others,
                           console::ConfigWrites& writes) {
  const std::string dir = personIkev2Dir(name);
  auto ca = host::readFile(kCharonCa);
  if (ca.failed()) {
    for (std::string_view file : kSharedClientFiles) {
      writes.recordFailure(dir + "/" + std::string(file), ca.error());
    }
    return;
  }
  writeClientFiles(dir, {serverAddress, name, *ca}, others, writes);
}

void writeOtherServerFiles(const Ikev2OtherServer& server, console::ConfigWrites& writes) {
  auto ca = host::readFile(kCharonCa);
  for (const auto& [dir, user] : clientFolders()) {
    if (user.empty()) continue;
    if (ca.failed()) {
      writes.recordFailure(dir, ca.error());
      continue;
    }
    writeProfiles(dir, server.name, {server.address, user, *ca}, writes);
  }
}

host::Status removeOtherServerFiles(std::string_view server) {
  for (const auto& [dir, user] : clientFolders()) {
    for (std::string_view f : kIkev2ProfileNames) {
      if (auto removed = host::removeFile(dir + "/" + otherServerFileName(f, server));
          removed.failed()) {
        return removed;
      }
    }
  }
  return host::Status::success();
}

host::Status removePersonIkev2Files(const std::string& name) {
  return host::removeTree(personIkev2Dir(name));
}

void installMemberIkev2Files(const Ikev2Credentials& credentials, console::ConfigWrites& writes) {
  writeServerFiles(credentials, writes);
}

Ikev2Certificates installIkev2Files(const InstallAnswers& a, const Ikev2Plan& plan, time_t now,
                                    const Ikev2FilesPlan& files, console::ConfigWrites& writes) {
  std::optional<Ikev2Credentials> existing = existingCredentials();
  Ikev2Certificates outcome = Ikev2Certificates::Kept;
  const bool keepKey = files.caKey == Ikev2CaKey::Kept;
  // On a hub the CA must be one whose key it has: the one devices trust, or a new one.
  std::optional<Ikev2Authority> authority = keepKey ? keptAuthority() : std::nullopt;
  if (authority && (!existing || existing->caCertPem != authority->certPem)) authority.reset();
  const bool keepCa = !keepKey || authority;
  if (!existing || !keepCa || !keepIkev2Credentials(*existing, plan.serverId, now)) {
    host::Result<Ikev2Credentials> made = host::Result<Ikev2Credentials>::failure("");
    if (authority) {
      outcome = Ikev2Certificates::Reissued;
      made = issueIkev2Credentials(*authority, plan.serverId, plan.serverAddress, now);
    } else {
      // A CA that devices may already trust is being replaced: they must import the new one,
      // whichever of the server's files had gone missing.
      outcome = anyCaBefore() ? Ikev2Certificates::Renewed : Ikev2Certificates::Made;
      if (keepKey) {
        auto ca = makeIkev2Authority(plan.serverId, now);
        made = ca.failed() ? host::Result<Ikev2Credentials>::failure(ca.error())
                           : issueIkev2Credentials(*ca, plan.serverId, plan.serverAddress, now);
        if (ca.succeeded()) authority = std::move(ca).value();
      } else {
        made = makeIkev2Credentials(plan.serverId, plan.serverAddress, now);
      }
    }
    if (made.failed()) {
      for (const std::string& path : {kServerCert, kServerKey, kCharonCa}) {
        writes.recordFailure(path, made.error());
      }
      return Ikev2Certificates::Failed;
    }
    existing = std::move(made).value();
  }
  writeServerFiles(*existing, writes);
  if (keepKey && authority) {
    writes.replace(std::string(kIkev2CaKeyPath), authority->keyPem, 0600,
                   host::ExistingMode::Forced);
  }
  writeClientFiles(kClientDir, {plan.serverId, a.l2tpUser, existing->caCertPem}, files.others,
                   writes);
  // Each person added by name has a folder of their own, which must follow a new CA.
  for (const std::string& name : files.people) {
    if (!host::dirExists(personIkev2Dir(name))) continue;
    writeClientFiles(personIkev2Dir(name), {plan.serverId, name, existing->caCertPem},
                     files.others, writes);
  }
  return outcome;
}

}  // namespace vpn
