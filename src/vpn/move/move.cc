#include "vpn/move/move.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "console/colors.h"
#include "console/output.h"
#include "divert/diversion_commands.h"
#include "host/command.h"
#include "host/files.h"
#include "host/probes.h"
#include "host/sha256.h"
#include "host/temp_file.h"
#include "host/text.h"
#include "host/wireguard_keys.h"
#include "host/x509.h"
#include "network/nftables.h"
#include "vpn/accounts/accounts.h"
#include "vpn/accounts/names.h"
#include "vpn/client_files.h"
#include "vpn/fleet/hub.h"
#include "vpn/fleet/link_texts.h"
#include "vpn/fleet/member.h"
#include "vpn/fleet/members_file.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/store.h"
#include "vpn/fleet/store_client.h"
#include "vpn/fleet/store_rows.h"
#include "vpn/ikev2/certificates.h"
#include "vpn/installation.h"
#include "vpn/random_string.h"

namespace vpn::move {
namespace {

using console::infoPrefix;
using console::noticePrefix;

constexpr const char* kTempPattern = "/tmp/vpn-installer-move-XXXXXX";

std::string readOrDie(const std::string& path) {
  auto text = host::readFile(path);
  if (text.failed()) console::fatal("无法读取 " + path + ": " + text.error());
  return std::move(text).value();
}

std::string mainAccount(const Accounts& accounts, const ClientRanges& ranges, Protocol p) {
  auto main = accounts.atAddress(hostAddress(ranges.of(p), kMainHost), p);
  if (!main) {
    console::fatal(fmt::format("{} 中没有 {} 主账号 (地址 {})", kChapSecretsPath, protocolName(p),
                               hostAddress(ranges.of(p), kMainHost)));
  }
  return main->name;
}

// The people with a folder of client files: its name is theirs.
std::vector<std::string> personFolders() {
  std::vector<std::string> folders;
  const std::string dir(kIkev2ClientDir);
  for (const std::string& entry : host::listDir(dir).valueOr({})) {
    if (!nameProblem(entry) && host::dirExists(dir + "/" + entry)) folders.push_back(entry);
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// The store's tables, each by its name in the archive: its rows as data, read in one
// transaction, so that the people and the accounting are one moment's. The rows are checked
// as the import will check them: an export that the import would refuse is never written.
std::map<std::string, std::string> storeRowsOrDie() {
  const auto& people = fleet::radcheckTable();
  const auto& accounting = fleet::radacctTable();
  auto fail = [](const std::string& why) {
    console::fatal("无法读取账号库 " + std::string(fleet::kStorePath) + ": " + why);
  };
  // Between the tables a line that no row can be.
  auto output = fleet::runStore("BEGIN;\n" + fleet::rowsQuery(people) + "SELECT '-';\n" +
                                fleet::rowsQuery(accounting) + "COMMIT;\n");
  if (output.failed()) fail(output.error());
  const std::string& out = *output;
  const size_t cut = out.starts_with("-\n") ? 0 : out.find("\n-\n");
  if (cut == std::string::npos) fail("查询的输出不完整");
  const size_t rest = cut == 0 ? 2 : cut + 3;
  std::map<std::string, std::string> texts;
  const std::pair<const fleet::StoreTable*, std::string_view> parts[] = {
      {&people, std::string_view(out).substr(0, cut)},
      {&accounting, std::string_view(out).substr(rest)}};
  for (const auto& [table, part] : parts) {
    auto rows = fleet::readRowsOutput(*table, part);
    if (rows.failed()) fail(rows.error());
    std::string text = fleet::rowsText(*table, *rows);
    if (auto checked = fleet::parseRowsText(*table, text); checked.failed()) {
      console::fatal("账号库中有导入时不会接受的内容 (" + checked.error() + ")，没有导出");
    }
    texts[std::string(table == &people ? kStorePeopleName : kStoreAccountingName)] =
        std::move(text);
  }
  return texts;
}

// What the server serves now, with the bytes of every file that goes along.
MoveFile currentServer(const fleet::Place& here) {
  auto in = readInstallation();
  if (in.failed()) console::fatal("未找到已安装的 VPN: " + in.error());
  const Accounts accounts = Accounts::read(in->chapSecrets, in->ipsecSecrets);
  MoveFile m;
  m.hub = here.hub;
  m.l2tpRange = in->ranges.l2tp;
  m.pptpRange = in->ranges.pptp;
  if (m.hub) {
    // The hub's people are in its store, which does not say who the main accounts are.
    const auto mains = fleet::recordedMainAccounts();
    if (!mains) console::fatal("无法读取集群中心的主账号记录 " + std::string(fleet::kHubMainsPath));
    m.l2tpUser = mains->first;
    m.pptpUser = mains->second;
  } else {
    m.l2tpUser = mainAccount(accounts, in->ranges, Protocol::L2tp);
    m.pptpUser = mainAccount(accounts, in->ranges, Protocol::Pptp);
  }
  m.l2tpPort = l2tpPortOf(readOrDie(kXl2tpdConfPath)).value_or("");
  m.pptpPort = network::pptpPortOf(readOrDie(network::kRulesetPath)).value_or("");
  if (m.l2tpPort.empty() || m.pptpPort.empty()) console::fatal("无法读出 L2TP 或 PPTP 的端口");
  m.ikev2 = in->ikev2.enabled;
  if (m.ikev2) {
    m.ikev2Id = in->ikev2.serverId;
    m.named = m.ikev2Id != in->serverAddress && host::isDnsName(m.ikev2Id);
  }
  m.dns = installedDns();
  // The diversion lives in the running packet filter only.
  m.divertPort = divert::divertedPortOf(
      host::runCommandOutput("iptables", {"-t", "mangle", "-S", "SINGBOX"}).valueOr(""));
  m.folders = personFolders();
  m.files[std::string(kChapSecretsName)] = in->chapSecrets;
  m.files[std::string(kIpsecSecretsName)] = in->ipsecSecrets;
  if (m.ikev2) {
    for (std::string_view name : {kServerCertName, kServerKeyName, kCaCertName}) {
      m.files[std::string(name)] = readOrDie("/" + std::string(name));
    }
  }
  if (m.hub) {
    for (auto& [name, text] : storeRowsOrDie()) m.files[name] = std::move(text);
    m.files[std::string(kHubMainsName)] = readOrDie("/" + std::string(kHubMainsName));
    for (const CarriedFile& f : kCarriedFiles) {
      const std::string name(f.name);
      if (!optionalFile(m, name) || !host::fileExists("/" + name)) continue;
      m.files[name] = readOrDie("/" + name);
    }
  }
  return m;
}

// The accounts the file's two account files hold.
Accounts accountsOf(const MoveFile& m) {
  return Accounts::read(m.files.at(std::string(kChapSecretsName)),
                        m.files.at(std::string(kIpsecSecretsName)));
}

std::string parentOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// The store's tables by their names in the archive.
std::vector<std::pair<const fleet::StoreTable*, std::string_view>> storeTables() {
  return {{&fleet::radcheckTable(), kStorePeopleName},
          {&fleet::radacctTable(), kStoreAccountingName}};
}

host::TempDir tempDirOrDie() {
  auto dir = host::TempDir::create(kTempPattern);
  if (dir.failed()) console::fatal("无法建立临时目录: " + dir.error());
  return std::move(dir).value();
}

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

// The hub's store made anew, where FreeRADIUS will find it, and the file's rows written into it
// by statements of our own; the installation's hub then keeps it and gives it to FreeRADIUS's
// user.
void restoreStore(const MoveFile& m, console::ConfigWrites& writes) {
  const std::string store(fleet::kStorePath);
  std::string sql;
  for (const auto& [table, name] : storeTables()) {
    auto rows = fleet::parseRowsText(*table, m.files.at(std::string(name)));
    if (rows.failed()) {
      writes.recordFailure(store, rows.error());
      return;
    }
    sql += fleet::replaceRowsSql(*table, *rows);
  }
  auto loaded = fleet::newStore();
  if (loaded.succeeded()) {
    auto written = fleet::runStore(sql);
    if (written.failed()) loaded = host::Status::failure(written.error());
  }
  if (loaded.failed()) writes.recordFailure(store, loaded.error());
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
    *text = fleet::hubLinkConf(key, members);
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

int exportServer(const std::string& path, const fleet::Place& here) {
  fleet::refuseOnMember(here, "export");
  const MoveFile m = currentServer(here);
  const host::TempDir work = tempDirOrDie();
  const std::string root = work.path() + "/files";
  std::vector<std::string> names = {std::string(kManifestName)};
  std::map<std::string, std::string> contents = m.files;
  contents[std::string(kManifestName)] = manifestText(m);
  for (const auto& [name, bytes] : m.files) names.push_back(name);
  for (const auto& [name, bytes] : contents) {
    const std::string file = root + "/" + name;
    host::bestEffort(host::makeDirs(parentOf(file), 0700));
    if (auto w = host::writeFile(file, bytes, 0600); w.failed()) {
      console::fatal("无法写入临时文件: " + w.error());
    }
  }
  // tar writes into a file that is already the owner's alone.
  const std::string archive = work.path() + "/export.tar";
  if (auto made = host::writeFile(archive, "", 0600); made.failed()) {
    console::fatal("无法写入临时文件: " + made.error());
  }
  std::vector<std::string> args = {"--create",      "--file",    archive,     "--directory",
                                   root,            "--owner=0", "--group=0", "--numeric-owner",
                                   "--mode=go-rwx", "--"};
  args.insert(args.end(), names.begin(), names.end());
  if (auto made = host::runCommandOutput("tar", args); made.failed()) {
    console::fatal("tar 没有做成导出文件: " + made.error());
  }
  auto bytes = host::readFile(archive);
  auto saved = bytes.failed() ? host::Status::failure(bytes.error())
                              : host::replaceWithOwnFile(path, *bytes, 0600);
  if (saved.failed()) console::fatal("无法写入 " + path + ": " + saved.error());
  const Accounts accounts = accountsOf(m);
  const size_t logins =
      m.hub ? fleet::readPeople(fleet::runStore(fleet::peopleQuery()).valueOr("")).logins.size()
            : accounts.list().size();
  console::print("{} 已导出到 {}: {} 个{}{}\n", infoPrefix, path, logins,
                 m.hub ? "账号库中的登录、集群成员和链路" : "账号",
                 m.ikev2 ? "、IKEv2 证书和私钥" : "");
  console::print(
      "{} 这个文件含有全部账号的密码、L2TP PSK{}: 只复制到新服务器，在那里运行\n"
      "  vpn-installer -import {}\n"
      "然后删除两边的这个文件。\n",
      noticePrefix, m.ikev2 ? " 和 IKEv2 服务器的私钥" : "", path);
  if (m.hub) {
    console::print(
        "{} 新的集群中心地址不同时: 在每台成员上把 {} 中 hub 一行改为新地址，再运行一次\n"
        "vpn-installer，成员的链路就连到新中心\n",
        noticePrefix, fleet::kJoinedPath);
  }
  if (m.ikev2 && !m.named) {
    console::print(
        "{} 注意: IKEv2 证书写的是本服务器的地址 {}。新服务器的地址不同时只能生成新的 CA，"
        "每台 IKEv2 设备都要重新导入; 用 -name 安装的服务器没有这个问题\n",
        noticePrefix, m.ikev2Id);
  }
  return 0;
}

MoveFile readMoveFile(const std::string& path) {
  if (!host::fileExists(path)) refuseImport(path, "文件不存在");
  const host::TempDir work = tempDirOrDie();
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
