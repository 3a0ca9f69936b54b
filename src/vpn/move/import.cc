#include "vpn/move/move.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "console/output.h"
#include "host/command.h"
#include "host/files.h"
#include "host/probes.h"
#include "host/sha256.h"
#include "host/text.h"
#include "host/wireguard_keys.h"
#include "host/x509.h"
#include "vpn/accounts/accounts.h"
#include "vpn/client_files.h"
#include "vpn/fleet/hub.h"
#include "vpn/fleet/link_texts.h"
#include "vpn/fleet/members_file.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/store_client.h"
#include "vpn/fleet/store_contents.h"
#include "vpn/fleet/store_rows.h"
#include "vpn/fleet/store_setup.h"
#include "vpn/ikev2/certificates.h"
#include "vpn/installation.h"
#include "vpn/move/work_dir.h"
#include "vpn/random_string.h"

namespace vpn::move {
namespace {

// `tar --list --verbose` as GNU tar prints it: "-rw------- 0/0 12 2027-01-03 06:00 NAME". The
// names of regular files only; anything else (a link, a device, a name with a blank) is no file
// of ours, and nullopt says so.
std::optional<std::vector<std::string>> regularFiles(std::string_view listing) {
  std::vector<std::string> names;
  for (std::string_view line : host::lines(listing)) {
    const auto w = host::words(line);
    if (w.size() != 6 || w[0].empty() || w[0].front() != '-') return std::nullopt;
    names.emplace_back(w[5]);
  }
  return names;
}

// The hub's store made ready where FreeRADIUS will find it, and every row replaced with the
// file's by statements of our own; the installation's hub then keeps it.
void restoreStore(const MoveFile& m, console::ConfigWrites& writes) {
  fleet::StoreContents contents;
  for (const auto& [table, name] : storeTables()) {
    auto rows = fleet::parseRowsText(*table, m.files.at(std::string(name)));
    if (rows.failed()) {
      writes.recordFailure(std::string(fleet::kStoreSettingPath), rows.error());
      return;
    }
    (table == &fleet::radcheckTable() ? contents.people : contents.accounting) =
        std::move(rows).value();
  }
  auto store = fleet::prepareStore();
  auto loaded = store.failed() ? host::Status::failure(store.error())
                               : fleet::writeStoreContents(*store, contents);
  if (loaded.failed()) writes.recordFailure(std::string(fleet::kStoreSettingPath), loaded.error());
}

[[noreturn]] void refuseImport(const std::string& path, const std::string& why) {
  console::fatal("无法导入 " + path + ": " + why + "; 本服务器没有任何改变");
}

// The hub's files of `m`, checked as -join and the hub check theirs, and written anew from
// what they hold: the main accounts' record, the members, the link (from its key alone: a
// wg-quick file can hold commands), the SSH key pair and the CA's key.
host::Status checkHubFiles(MoveFile& m, const std::string& workDir) {
  auto fail = [](const std::string& why) { return host::Status::failure(why); };
  auto file = [&](std::string_view name) -> std::string* {
    auto it = m.files.find(std::string(name));
    return it == m.files.end() ? nullptr : &it->second;
  };
  for (const auto& [table, name] : storeTables()) {
    if (auto rows = fleet::parseRowsText(*table, *file(name)); rows.failed()) {
      return fail("账号库的内容不对: " + rows.error());
    }
  }
  const auto mains = fleet::parseMainAccounts(*file(kHubMainsName));
  if (!mains || mains->first != m.l2tpUser || mains->second != m.pptpUser) {
    return fail("主账号的记录与清单不符");
  }
  *file(kHubMainsName) = fleet::mainAccountsText(m.l2tpUser, m.pptpUser);
  std::vector<fleet::Member> members;
  if (std::string* text = file(kMembersName)) {
    auto parsed = fleet::parseMembers(*text);
    if (parsed.failed()) return fail("集群成员列表: " + parsed.error());
    members = *parsed;
    *text = fleet::membersText(members);
  }
  if (std::string* text = file(kLinkName)) {
    const std::string key = fleet::linkPrivateKey(*text);
    if (host::wireguardPublicKey(key).failed()) return fail("链路文件中没有 WireGuard 私钥");
    *text = fleet::hubLinkConf(key, members, fleet::linkInterfaceAddress(*text));
  } else if (!members.empty()) {
    return fail("有集群成员却没有链路文件");
  }
  std::string* sshKey = file(kSshKeyName);
  std::string* sshPublic = file(kSshPublicKeyName);
  if ((sshKey == nullptr) != (sshPublic == nullptr)) return fail("SSH 密钥不成对");
  if (sshKey) {
    // ssh-keygen reads the key, and only reads it: what it derives must be the public half.
    const std::string path = workDir + "/ssh-key";
    if (auto w = host::writeFile(path, *sshKey, 0600); w.failed()) return w;
    auto derived = host::runCommandOutput("ssh-keygen", {"-y", "-f", path});
    host::bestEffort(host::removeFile(path));
    const std::string derivedKey = derived.valueOr("");
    const auto have = host::words(*sshPublic);
    const auto want = host::words(derivedKey);
    if (derived.failed() || have.size() < 2 || want.size() < 2 || have[0] != want[0] ||
        have[1] != want[1] || !fleet::isHubSshKey(std::string(want[0]) + " " + std::string(want[1]))) {
      return fail("集群中心的 SSH 私钥与公钥不符");
    }
    *sshPublic = fmt::format("{} {} {}\n", want[0], want[1], fleet::kHubSshKeyComment);
  }
  if (std::string* caKey = file(kCaKeyName)) {
    auto key = host::parsePrivateKeyPem(*caKey);
    auto ca = host::parseCertificatePem(*file(kCaCertName));
    if (key.failed() || ca.failed() || !host::keyMatchesCertificate(*key, *ca)) {
      return fail("CA 的私钥与 CA 证书不符");
    }
  }
  return host::Status::success();
}

// The checks of -import on every file of `m`, whose own texts of the hub's files it replaces
// with what they were checked to hold. Nothing of the archive is run or taken for a
// configuration as it stands: each file is a kind of data this program reads.
host::Status checkFiles(MoveFile& m, const std::string& workDir) {
  auto fail = [](const std::string& why) { return host::Status::failure(why); };
  const Accounts accounts = accountsOf(m);
  if (auto line = accounts.foreignLine(m.ikev2 ? kIkev2ServerKeyPath : "")) {
    return fail(*line + " (导入只接受本程序写的账号行)");
  }
  // A hub's main accounts are in its store.
  if (!m.hub &&
      (!accounts.find(m.l2tpUser, Protocol::L2tp) || !accounts.find(m.pptpUser, Protocol::Pptp))) {
    return fail("chap-secrets 中没有主账号 " + m.l2tpUser + " 和 " + m.pptpUser);
  }
  if (pskOf(m.files.at(std::string(kIpsecSecretsName))).empty()) {
    return fail("ipsec.secrets 中没有 PSK");
  }
  if (m.ikev2) {
    auto cert = host::parseCertificatePem(m.files.at(std::string(kServerCertName)));
    auto key = host::parsePrivateKeyPem(m.files.at(std::string(kServerKeyName)));
    auto ca = host::parseCertificatePem(m.files.at(std::string(kCaCertName)));
    if (cert.failed() || key.failed() || ca.failed() || !host::keyMatchesCertificate(*key, *cert) ||
        !host::signedBy(*cert, *ca)) {
      return fail("IKEv2 的证书、私钥和 CA 不完整或不相符");
    }
  }
  return m.hub ? checkHubFiles(m, workDir) : host::Status::success();
}

}  // namespace

MoveFile readMoveFile(const std::string& path) {
  if (!host::fileExists(path)) refuseImport(path, "文件不存在");
  const host::TempDir work = moveWorkDir();
  auto listing = host::runCommandOutput("tar", {"--list", "--verbose", "--file", path});
  if (listing.failed()) refuseImport(path, "不是完整的 tar 文件 (" + listing.error() + ")");
  auto names = regularFiles(*listing);
  if (!names) refuseImport(path, "其中有不是普通文件的内容");
  const std::set<std::string> listed(names->begin(), names->end());
  if (listed.size() != names->size()) refuseImport(path, "其中有重复的文件");
  if (!listed.contains(std::string(kManifestName))) refuseImport(path, "不是 vpn-installer 的导出文件");

  // Only the names listed, into a directory of our own; nothing of the archive's owners or
  // modes is kept.
  std::vector<std::string> args = {"--extract", "--file", path, "--directory", work.path(),
                                   "--no-same-owner", "--no-same-permissions", "--"};
  args.insert(args.end(), names->begin(), names->end());
  if (auto unpacked = host::runCommandOutput("tar", args); unpacked.failed()) {
    refuseImport(path, "tar 无法解开它 (" + unpacked.error() + ")");
  }
  auto read = [&](const std::string& name) -> std::string {
    const std::string file = work.path() + "/" + name;
    if (host::isSymlink(file) || !host::fileExists(file)) refuseImport(path, name + " 不是普通文件");
    auto text = host::readFile(file);
    if (text.failed()) refuseImport(path, text.error());
    return std::move(text).value();
  };
  std::map<std::string, std::string> checksums;
  auto parsed = parseManifest(read(std::string(kManifestName)), checksums);
  if (parsed.failed()) refuseImport(path, parsed.error());
  MoveFile m = std::move(parsed).value();
  std::set<std::string> declared = {std::string(kManifestName)};
  for (const auto& [name, sum] : checksums) declared.insert(name);
  if (declared != listed) refuseImport(path, "其中的文件与清单不符 (文件不完整?)");
  for (const auto& [name, sum] : checksums) {
    std::string bytes = read(name);
    if (host::sha256Hex(bytes) != sum) refuseImport(path, name + " 已损坏 (SHA-256 不符)");
    m.files[name] = std::move(bytes);
  }
  if (auto valid = checkFiles(m, work.path()); valid.failed()) refuseImport(path, valid.error());
  return m;
}

void checkCanImport(const MoveFile& m, const fleet::Place& here) {
  if (here.inFleet()) {
    console::fatal("本服务器在集群中，不能导入: 导入只用于一台新的服务器");
  }
  const std::string chap = host::readFile(kChapSecretsPath, host::Missing::Empty).valueOr("");
  const std::string secrets = host::readFile(kIpsecSecretsPath, host::Missing::Empty).valueOr("");
  // The same file imported again loses nothing.
  if (chap == m.files.at(std::string(kChapSecretsName)) &&
      secrets == m.files.at(std::string(kIpsecSecretsName))) {
    return;
  }
  const Accounts existing = Accounts::read(chap, secrets);
  const size_t count = existing.list().size() + existing.eapIdentities().size();
  if (count == 0) return;
  console::fatal(fmt::format(
      "本服务器的文件中已有 {} 个账号，导入会替换它们: 请先用 -export 保存它们，或在新服务器上导入; "
      "本服务器没有任何改变",
      count));
}

void restoreFiles(const MoveFile& m, console::ConfigWrites& writes) {
  if (m.hub) restoreStore(m, writes);
  for (const auto& [name, bytes] : m.files) {
    const CarriedFile* f = carriedFile(name);
    if (!f || f->when == Carried::Store) continue;
    const std::string path = "/" + name;
    // Debian ships most of these directories; one that cannot be made shows in the file's own
    // error.
    host::bestEffort(host::makeDirs(parentOf(path), f->dirMode));
    writes.replace(path, bytes, f->mode, host::ExistingMode::Forced);
  }
  if (m.folders.empty()) return;
  const std::string dir(kIkev2ClientDir);
  host::bestEffort(host::makeDirs(dir, 0700));
  host::bestEffort(host::setMode(dir, 0700));
  for (const std::string& folder : m.folders) {
    if (auto made = host::makeDirs(dir + "/" + folder, 0700); made.failed()) {
      writes.recordFailure(dir + "/" + folder, made.error());
    }
  }
}

InstallAnswers importedAnswers(const MoveFile& m) {
  const Accounts accounts = accountsOf(m);
  // A hub's main passwords are the store's, which keeps them: these are only placeholders.
  auto secretOf = [&](const std::string& name, Protocol p) {
    if (m.hub) return randString(kAccountSecretLength);
    return accounts.find(name, p)->secret;
  };
  InstallAnswers a;
  a.l2tpRange = m.l2tpRange;
  a.l2tpPort = m.l2tpPort;
  a.l2tpUser = m.l2tpUser;
  a.l2tpPassword = secretOf(m.l2tpUser, Protocol::L2tp);
  a.l2tpPSK = pskOf(m.files.at(std::string(kIpsecSecretsName)));
  a.pptpRange = m.pptpRange;
  a.pptpPort = m.pptpPort;
  a.pptpUser = m.pptpUser;
  a.pptpPassword = secretOf(m.pptpUser, Protocol::Pptp);
  return a;
}

}  // namespace vpn::move
