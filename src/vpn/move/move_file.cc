#include "vpn/move/move_file.h"

#include <algorithm>

#include <fmt/format.h>

#include "host/sha256.h"
#include "host/text.h"
#include "vpn/accounts/layout.h"
#include "vpn/accounts/names.h"
#include "vpn/client_dns.h"
#include "vpn/versioned_text.h"

namespace vpn::move {
namespace {

using R = host::Result<MoveFile>;

constexpr std::string_view kKnownFiles[] = {
    kChapSecretsName, kIpsecSecretsName, kServerCertName, kServerKeyName, kCaCertName,
    kStorePeopleName, kStoreAccountingName, kHubMainsName,     kMembersName,    kLinkName,      kSshKeyName,
    kSshPublicKeyName, kCaKeyName};

bool isPort(std::string_view s) {
  return host::isDecimalIn(s, 1, 65535);
}

}  // namespace

std::vector<std::string> requiredFiles(const MoveFile& m) {
  std::vector<std::string> names = {std::string(kChapSecretsName), std::string(kIpsecSecretsName)};
  if (m.ikev2) {
    for (std::string_view n : {kServerCertName, kServerKeyName, kCaCertName}) {
      names.emplace_back(n);
    }
  }
  if (m.hub) {
    names.emplace_back(kStorePeopleName);
    names.emplace_back(kStoreAccountingName);
    names.emplace_back(kHubMainsName);
  }
  return names;
}

bool optionalFile(const MoveFile& m, std::string_view name) {
  if (!m.hub || (name == kCaKeyName && !m.ikev2)) return false;
  return std::find(std::begin(kHubOptionalFiles), std::end(kHubOptionalFiles), name) !=
         std::end(kHubOptionalFiles);
}

std::string manifestText(const MoveFile& m) {
  std::string out = fmt::format(
      "# vpn-installer: 一台 VPN 服务器的导出文件。它含有全部账号的密码和服务器的私钥:\n"
      "# 只复制到新服务器，在那里运行 vpn-installer -import 这个文件，然后删除它。\n"
      "{} {}\n"
      "l2tp-range {}\nl2tp-port {}\nl2tp-user {}\n"
      "pptp-range {}\npptp-port {}\npptp-user {}\n"
      "ikev2 {}\n{}",
      kMagic, kVersion, m.l2tpRange, m.l2tpPort, m.l2tpUser, m.pptpRange, m.pptpPort, m.pptpUser,
      m.ikev2 ? "on" : "off", m.hub ? "hub on\n" : "");
  if (m.ikev2) out += fmt::format("ikev2-id {}{}\n", m.ikev2Id, m.named ? " named" : "");
  if (!m.dns.empty()) out += "dns " + fmt::format("{}", fmt::join(m.dns, ",")) + "\n";
  if (!m.divertPort.empty()) out += "out " + m.divertPort + "\n";
  for (const std::string& f : m.folders) out += "folder " + f + "\n";
  for (const auto& [name, bytes] : m.files) {
    out += fmt::format("file {} {}\n", name, host::sha256Hex(bytes));
  }
  return out;
}

host::Result<MoveFile> parseManifest(std::string_view text,
                                     std::map<std::string, std::string>& checksums) {
  MoveFile m;
  auto lines = keyedLines(text, kMagic, kVersion, "不是 vpn-installer 的导出文件");
  if (lines.failed()) return R::failure(lines.error());
  std::map<std::string, std::string> single;
  for (const auto& [keyView, value] : *lines) {
    const std::string key(keyView);
    if (key == "folder") {
      if (nameProblem(value)) return R::failure("folder 一行的名字不对: " + shownName(value));
      m.folders.emplace_back(value);
      continue;
    }
    if (key == "file") {
      const auto w = host::words(value);
      if (!w.empty() && w[0] == kOldStoreDumpName) {
        return R::failure(
            "它的账号库是一段 SQL (旧版本的导出文件)，导入不会执行它: 请用本版本的 vpn-installer "
            "在旧服务器上重新导出");
      }
      if (w.size() != 2 || std::find(std::begin(kKnownFiles), std::end(kKnownFiles), w[0]) ==
                               std::end(kKnownFiles)) {
        return R::failure("不认识的文件: " + std::string(value));
      }
      if (!checksums.emplace(std::string(w[0]), std::string(w[1])).second) {
        return R::failure(std::string(w[0]) + " 出现两次");
      }
      continue;
    }
    static constexpr std::string_view kSingle[] = {"l2tp-range", "l2tp-port", "l2tp-user",
                                                   "pptp-range", "pptp-port", "pptp-user",
                                                   "ikev2",      "ikev2-id",  "dns",
                                                   "out",        "hub"};
    if (std::find(std::begin(kSingle), std::end(kSingle), key) == std::end(kSingle)) {
      return R::failure("不认识的一行: " + key);
    }
    if (!single.emplace(key, std::string(value)).second) return R::failure(key + " 出现两次");
  }
  for (const char* key : {"l2tp-range", "l2tp-port", "l2tp-user", "pptp-range", "pptp-port",
                          "pptp-user", "ikev2"}) {
    if (!single.contains(key)) return R::failure(fmt::format("缺少 {} (文件不完整?)", key));
  }
  m.l2tpRange = single["l2tp-range"];
  m.l2tpPort = single["l2tp-port"];
  m.l2tpUser = single["l2tp-user"];
  m.pptpRange = single["pptp-range"];
  m.pptpPort = single["pptp-port"];
  m.pptpUser = single["pptp-user"];
  if (!isRange(m.l2tpRange) || !isRange(m.pptpRange)) return R::failure("IP 范围不对");
  if (!isPort(m.l2tpPort) || !isPort(m.pptpPort)) return R::failure("端口不对");
  if (nameProblem(m.l2tpUser) || nameProblem(m.pptpUser)) return R::failure("主账号的用户名不对");
  const std::string& ikev2 = single["ikev2"];
  if (ikev2 != "on" && ikev2 != "off") return R::failure("ikev2 一行只能是 on 或 off");
  m.ikev2 = ikev2 == "on";
  if (m.ikev2) {
    const auto w = host::words(single["ikev2-id"]);
    if (w.empty() || w.size() > 2 || !host::isIpv4OrDnsName(w[0]) || (w.size() == 2 && w[1] != "named")) {
      return R::failure("ikev2-id 一行不对");
    }
    m.ikev2Id = std::string(w[0]);
    m.named = w.size() == 2;
  }
  if (single.contains("dns")) {
    auto dns = parseDnsServers(single["dns"]);
    if (!dns) return R::failure("dns 一行不对");
    m.dns = *dns;
  }
  if (single.contains("hub")) {
    if (single["hub"] != "on") return R::failure("hub 一行只能是 on");
    m.hub = true;
  }
  if (single.contains("out")) {
    if (!isPort(single["out"])) return R::failure("out 一行的端口不对");
    m.divertPort = single["out"];
  }
  const std::vector<std::string> required = requiredFiles(m);
  for (const std::string& name : required) {
    if (!checksums.contains(name)) return R::failure(fmt::format("缺少 {} (文件不完整?)", name));
  }
  for (const auto& [name, sum] : checksums) {
    if (std::find(required.begin(), required.end(), name) == required.end() &&
        !optionalFile(m, name)) {
      return R::failure("这样的导出文件不该有 " + name);
    }
  }
  return m;
}

}  // namespace vpn::move
