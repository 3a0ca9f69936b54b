/*
 * Packs everything an installed VPN server needs to be set up again elsewhere into one tar archive
 * with a manifest. exportServer has currentServer gather the settings, the account files, the
 * certificates and, on a hub, the store's rows into a MoveFile in memory; it then lays those bytes
 * out in a work directory, runs tar over them and puts the result at the requested path. That path
 * is written only once the archive is complete, and a failure that would leave the archive
 * incomplete ends the program before then. What is printed afterwards tells the operator what to
 * do with the file.
 */
#include "vpn/move/move.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "console/colors.h"
#include "console/output.h"
#include "divert/diversion_commands.h"
#include "host/command.h"
#include "host/files.h"
#include "host/probes.h"
#include "host/text.h"
#include "network/nftables.h"
#include "vpn/accounts/accounts.h"
#include "vpn/accounts/names.h"
#include "vpn/client_files.h"
#include "vpn/fleet/hub.h"
#include "vpn/fleet/member.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/store.h"
#include "vpn/fleet/store_client.h"
#include "vpn/fleet/store_contents.h"
#include "vpn/fleet/store_rows.h"
#include "vpn/installation.h"
#include "vpn/move/work_dir.h"

namespace vpn::move {
namespace {

using console::infoPrefix;
using console::noticePrefix;

// Callers get the contents and have no status to check, because a failed read ends the program. An
// empty file is not a failure here.
std::string readOrDie(const std::string& path) {
  auto text = host::readFile(path);
  if (text.failed()) console::fatal("无法读取 " + path + ": " + text.error());
  return std::move(text).value();
}

// Recognises the main account by its address, the one at host kMainHost of the protocol's range,
// and not by its name. It suits only servers whose people are in chap-secrets; a hub takes the
// names from its own record.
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
  // A directory that cannot be listed counts as empty, so a server without client files still
  // exports.
  for (const std::string& entry : host::listDir(dir).valueOr({})) {
    if (!nameProblem(entry) && host::dirExists(dir + "/" + entry)) folders.push_back(entry);
  }
  // Sorted so that the same folders give the same list, whatever order the directory returns them
  // in.
  std::sort(folders.begin(), folders.end());
  return folders;
}

// The store's tables, each by its name in the archive: its rows as data, read in one
// transaction, so that the people and the accounting are one moment's. The rows are checked
// as the import will check them: an export that the import would refuse is never written.
std::map<std::string, std::string> storeRowsOrDie() {
  const fleet::StoreSetting store = fleet::hubStore();
  auto contents = fleet::readStoreContents(store);
  if (contents.failed()) {
    console::fatal("无法读取账号库 " + fleet::storePlace(store) + ": " + contents.error());
  }
  auto texts = fleet::checkedStoreTexts(*contents);
  if (texts.failed()) {
    console::fatal("账号库中有导入时不会接受的内容 (" + texts.error() + ")，没有导出");
  }
  // Keyed by archive name, so currentServer can move the entries straight into its files.
  return {{std::string(kStorePeopleName), std::move(texts->people)},
          {std::string(kStoreAccountingName), std::move(texts->accounting)}};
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
  // A port that is not found becomes an empty string, so the one test below covers both protocols.
  m.l2tpPort = l2tpPortOf(readOrDie(kXl2tpdConfPath)).value_or("");
  m.pptpPort = network::pptpPortOf(readOrDie(network::kRulesetPath)).value_or("");
  if (m.l2tpPort.empty() || m.pptpPort.empty()) console::fatal("无法读出 L2TP 或 PPTP 的端口");
  m.ikev2 = in->ikev2.enabled;
  if (m.ikev2) {
    m.ikev2Id = in->ikev2.serverId;
    // True only for a DNS name that differs from the server's address; exportServer warns about
    // the certificate when it is false.
    m.named = m.ikev2Id != in->serverAddress && host::isDnsName(m.ikev2Id);
  }
  m.dns = installedDns();
  // The diversion lives in the running packet filter only.
  m.divertPort = divert::divertedPortOf(
      host::runCommandOutput("iptables", {"-t", "mangle", "-S", "SINGBOX"}).valueOr(""));
  m.folders = personFolders();
  // These are the texts that the accounts above were parsed from, not a second read, so names and
  // bytes agree.
  m.files[std::string(kChapSecretsName)] = in->chapSecrets;
  m.files[std::string(kIpsecSecretsName)] = in->ipsecSecrets;
  if (m.ikev2) {
    for (std::string_view name : {kServerCertName, kServerKeyName, kCaCertName}) {
      // An archive name is the absolute path without its leading slash; restoreFiles puts the
      // slash back in the same way.
      m.files[std::string(name)] = readOrDie("/" + std::string(name));
    }
  }
  if (m.hub) {
    for (auto& [name, text] : storeRowsOrDie()) m.files[name] = std::move(text);
    m.files[std::string(kHubMainsName)] = readOrDie("/" + std::string(kHubMainsName));
    for (const CarriedFile& f : kCarriedFiles) {
      const std::string name(f.name);
      // Passes over names that are not optional for this server and optional files it does not
      // have. One that exists but cannot be read still ends the export.
      if (!optionalFile(m, name) || !host::fileExists("/" + name)) continue;
      m.files[name] = readOrDie("/" + name);
    }
  }
  return m;
}

}  // namespace

int exportServer(const std::string& path, const fleet::Place& here) {
  fleet::refuseOnMember(here, "export");
  const MoveFile m = currentServer(here);
  const host::TempDir work = moveWorkDir();
  const std::string root = work.path() + "/files";
  // The manifest goes first in the archive, followed by the files in the map's order.
  std::vector<std::string> names = {std::string(kManifestName)};
  std::map<std::string, std::string> contents = m.files;
  // Made once the files are all gathered, since the import compares each file's SHA-256 with the
  // manifest's. The manifest itself stays out of m.files, and the import adds its name separately.
  contents[std::string(kManifestName)] = manifestText(m);
  for (const auto& [name, bytes] : m.files) names.push_back(name);
  for (const auto& [name, bytes] : contents) {
    const std::string file = root + "/" + name;
    // A directory that cannot be made shows as the failure of the write below.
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
  // Each file is named instead of the directory: tar would add entries for directories, and the
  // import refuses an archive with anything but regular files. The "--" before the names keeps tar
  // from taking one for an option.
  args.insert(args.end(), names.begin(), names.end());
  if (auto made = host::runCommandOutput("tar", args); made.failed()) {
    console::fatal("tar 没有做成导出文件: " + made.error());
  }
  // A failed read of the archive and a failed write to the destination share one error path.
  auto bytes = host::readFile(archive);
  auto saved = bytes.failed() ? host::Status::failure(bytes.error())
                              : host::replaceWithOwnFile(path, *bytes, 0600);
  if (saved.failed()) console::fatal("无法写入 " + path + ": " + saved.error());
  const Accounts accounts = accountsOf(m);
  // The count is only for the message. A hub asks its store again, and a failed query is read as
  // empty text, because the archive is already saved.
  const size_t logins =
      m.hub ? fleet::readPeople(fleet::runStore(fleet::hubStore(), fleet::peopleQuery()).valueOr(""))
                  .logins.size()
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
  // A DNS name can be pointed at the new server, so a named server needs no warning.
  if (m.ikev2 && !m.named) {
    console::print(
        "{} 注意: IKEv2 证书写的是本服务器的地址 {}。新服务器的地址不同时只能生成新的 CA，"
        "每台 IKEv2 设备都要重新导入; 用 -name 安装的服务器没有这个问题\n",
        noticePrefix, m.ikev2Id);
  }
  return 0;
}

}  // namespace vpn::move
