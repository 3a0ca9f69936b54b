/*
 * Turns a MoveFile into the manifest's text and back, and decides which files its archive must or
 * may hold. The table kFields drives both directions: manifestText writes its lines in table
 * order, and parseManifest reads them in that order whatever order the text has. The hub and ikev2
 * values read there then settle, through kCarriedFiles, which file lines are accepted. Parsing
 * fills everything but the files' bytes, so accountsOf works only once those have been put in.
 */
#include "vpn/move/move_file.h"

#include <algorithm>
#include <set>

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

bool isPort(std::string_view s) {
  return host::isDecimalIn(s, 1, 65535);
}

// One line of the manifest ("KEY VALUE"): what it says of a MoveFile and how it is read back,
// as the join file's field table has its lines. `write` gives the value, or nothing for a line
// the file leaves out; `read` takes a value into the file, or says what is wrong with it. The
// lines are written and read in this order, so that a line can depend on one above it.
struct Field {
  std::string_view key;
  // A missing line fails the parse. manifestText leaves out an empty value even here, so a
  // required value left empty gives a manifest that parseManifest refuses.
  bool required;
  std::string (*write)(const MoveFile&);
  // An empty return means the value was taken; other text becomes parseManifest's failure as it
  // is.
  std::string (*read)(MoveFile&, std::string_view);
};

// Like port and user below, sets `into` only when the value passes, and returns the problem
// otherwise.
std::string range(std::string& into, std::string_view v) {
  if (!isRange(v)) return "IP 范围不对";
  into = std::string(v);
  return "";
}

std::string port(std::string& into, std::string_view v) {
  if (!isPort(v)) return "端口不对";
  into = std::string(v);
  return "";
}

std::string user(std::string& into, std::string_view v) {
  if (nameProblem(v)) return "主账号的用户名不对";
  into = std::string(v);
  return "";
}

// The ikev2 entry must stay above ikev2-id: read the other way round, m.ikev2 would still be
// false, the id would be dropped, and the check after the loop in parseManifest would refuse a
// good file.
constexpr Field kFields[] = {
    {"l2tp-range", true, [](const MoveFile& m) { return m.l2tpRange; },
     [](MoveFile& m, std::string_view v) { return range(m.l2tpRange, v); }},
    {"l2tp-port", true, [](const MoveFile& m) { return m.l2tpPort; },
     [](MoveFile& m, std::string_view v) { return port(m.l2tpPort, v); }},
    {"l2tp-user", true, [](const MoveFile& m) { return m.l2tpUser; },
     [](MoveFile& m, std::string_view v) { return user(m.l2tpUser, v); }},
    {"pptp-range", true, [](const MoveFile& m) { return m.pptpRange; },
     [](MoveFile& m, std::string_view v) { return range(m.pptpRange, v); }},
    {"pptp-port", true, [](const MoveFile& m) { return m.pptpPort; },
     [](MoveFile& m, std::string_view v) { return port(m.pptpPort, v); }},
    {"pptp-user", true, [](const MoveFile& m) { return m.pptpUser; },
     [](MoveFile& m, std::string_view v) { return user(m.pptpUser, v); }},
    {"ikev2", true, [](const MoveFile& m) { return std::string(m.ikev2 ? "on" : "off"); },
     [](MoveFile& m, std::string_view v) -> std::string {
       if (v != "on" && v != "off") return "ikev2 一行只能是 on 或 off";
       m.ikev2 = v == "on";
       return "";
     }},
    {"hub", false, [](const MoveFile& m) { return std::string(m.hub ? "on" : ""); },
     [](MoveFile& m, std::string_view v) -> std::string {
       // There is no "off" to read: a server that is no hub has no such line, because write gives
       // an empty value for it.
       if (v != "on") return "hub 一行只能是 on";
       m.hub = true;
       return "";
     }},
    // What the certificate names, and "named" when that is -name's DNS name; only with IKEv2.
    {"ikev2-id", false,
     [](const MoveFile& m) {
       return m.ikev2 ? m.ikev2Id + (m.named ? " named" : "") : std::string();
     },
     [](MoveFile& m, std::string_view v) -> std::string {
       // Without IKEv2 the value is passed over unchecked and both fields keep their defaults.
       if (!m.ikev2) return "";
       const auto w = host::words(v);
       // One or two words: "vpn.example" leaves named false, "vpn.example named" sets it, and a
       // third word or another second word is refused.
       if (w.empty() || w.size() > 2 || !host::isIpv4OrDnsName(w[0]) ||
           (w.size() == 2 && w[1] != "named")) {
         return "ikev2-id 一行不对";
       }
       m.ikev2Id = std::string(w[0]);
       m.named = w.size() == 2;
       return "";
     }},
    {"dns", false, [](const MoveFile& m) { return fmt::format("{}", fmt::join(m.dns, ",")); },
     [](MoveFile& m, std::string_view v) -> std::string {
       auto dns = parseDnsServers(v);
       if (!dns) return "dns 一行不对";
       m.dns = *dns;
       return "";
     }},
    {"out", false, [](const MoveFile& m) { return m.divertPort; },
     [](MoveFile& m, std::string_view v) -> std::string {
       if (!isPort(v)) return "out 一行的端口不对";
       m.divertPort = std::string(v);
       return "";
     }},
};

// nullptr for a key outside the table, which parseManifest reports as an unknown line.
const Field* fieldOf(std::string_view key) {
  for (const Field& f : kFields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

// Whether an archive of `m` holds (must hold, or may) a file carried `when`.
bool required(const MoveFile& m, Carried when) {
  switch (when) {
    case Carried::Always: return true;
    case Carried::Ikev2: return m.ikev2;
    case Carried::Hub:
    case Carried::Store: return m.hub;
    // HubOnceMade and HubIkev2 files may be absent from a complete archive, so they are left to
    // optional().
    default: return false;
  }
}

bool optional(const MoveFile& m, Carried when) {
  return (when == Carried::HubOnceMade && m.hub) || (when == Carried::HubIkev2 && m.hub && m.ikev2);
}

}  // namespace

// Both account files must be in m.files already: at() throws for a missing one, as it would
// straight after parseManifest.
Accounts accountsOf(const MoveFile& m) {
  return Accounts::read(m.files.at(std::string(kChapSecretsName)),
                        m.files.at(std::string(kIpsecSecretsName)));
}

std::vector<std::pair<const fleet::StoreTable*, std::string_view>> storeTables() {
  return {{&fleet::radcheckTable(), kStorePeopleName},
          {&fleet::radacctTable(), kStoreAccountingName}};
}

const CarriedFile* carriedFile(std::string_view name) {
  for (const CarriedFile& f : kCarriedFiles) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::vector<std::string> requiredFiles(const MoveFile& m) {
  std::vector<std::string> names;
  for (const CarriedFile& f : kCarriedFiles) {
    if (required(m, f.when)) names.emplace_back(f.name);
  }
  return names;
}

// False for a required file too, so a caller has to ask requiredFiles as well.
bool optionalFile(const MoveFile& m, std::string_view name) {
  const CarriedFile* f = carriedFile(name);
  return f && optional(m, f->when);
}

std::string manifestText(const MoveFile& m) {
  std::string out = fmt::format(
      "# vpn-installer: 一台 VPN 服务器的导出文件。它含有全部账号的密码和服务器的私钥:\n"
      "# 只复制到新服务器，在那里运行 vpn-installer -import 这个文件，然后删除它。\n"
      "{} {}\n",
      kMagic, kVersion);
  for (const Field& f : kFields) {
    const std::string value = f.write(m);
    if (!value.empty()) out += fmt::format("{} {}\n", f.key, value);
  }
  for (const std::string& folder : m.folders) out += "folder " + folder + "\n";
  // The map is sorted by name, so the same files give the same lines in the same order.
  for (const auto& [name, bytes] : m.files) {
    out += fmt::format("file {} {}\n", name, host::sha256Hex(bytes));
  }
  return out;
}

// `checksums` must come in empty, since a name already in it counts as a duplicate. After a
// failure it may hold part of the names.
host::Result<MoveFile> parseManifest(std::string_view text,
                                     std::map<std::string, std::string>& checksums) {
  MoveFile m;
  auto lines = keyedLines(text, kMagic, kVersion, "不是 vpn-installer 的导出文件");
  if (lines.failed()) return R::failure(lines.error());
  // Single lines are gathered before any is read, so that duplicates are caught and kFields sets
  // the reading order. The views point into what `lines` gave, which outlives this map.
  std::map<std::string_view, std::string_view> single;
  for (const auto& [key, value] : *lines) {
    if (key == "folder") {
      if (nameProblem(value)) return R::failure("folder 一行的名字不对: " + shownName(value));
      m.folders.emplace_back(value);
      continue;
    }
    if (key == "file") {
      const auto w = host::words(value);
      // Has to come before the carriedFile check, which doesn't know this name and would only call
      // it an unknown file, without telling the operator to export again.
      if (!w.empty() && w[0] == kOldStoreDumpName) {
        return R::failure(
            "它的账号库是一段 SQL (旧版本的导出文件)，导入不会执行它: 请用本版本的 vpn-installer "
            "在旧服务器上重新导出");
      }
      if (w.size() != 2 || !carriedFile(w[0])) {
        return R::failure("不认识的文件: " + std::string(value));
      }
      if (!checksums.emplace(std::string(w[0]), std::string(w[1])).second) {
        return R::failure(std::string(w[0]) + " 出现两次");
      }
      continue;
    }
    if (!fieldOf(key)) return R::failure("不认识的一行: " + std::string(key));
    if (!single.emplace(key, value).second) return R::failure(std::string(key) + " 出现两次");
  }
  for (const Field& f : kFields) {
    auto it = single.find(f.key);
    if (it == single.end()) {
      if (f.required) return R::failure(fmt::format("缺少 {} (文件不完整?)", f.key));
      continue;
    }
    if (auto problem = f.read(m, it->second); !problem.empty()) return R::failure(problem);
  }
  // The table can't mark ikev2-id as required, because only IKEv2 needs it; a missing line is
  // caught here.
  if (m.ikev2 && m.ikev2Id.empty()) return R::failure("ikev2-id 一行不对");
  // Only valid after the loop over kFields, since the list depends on m.hub and m.ikev2. With both
  // off it is the two account files; IKEv2 alone makes it five.
  const std::vector<std::string> names = requiredFiles(m);
  for (const std::string& name : names) {
    if (!checksums.contains(name)) return R::failure(fmt::format("缺少 {} (文件不完整?)", name));
  }
  const std::set<std::string> needed(names.begin(), names.end());
  for (const auto& [name, sum] : checksums) {
    // A name known to kCarriedFiles can still be wrong for this server: store/radcheck in a
    // manifest without a hub line is refused here.
    if (!needed.contains(name) && !optionalFile(m, name)) {
      return R::failure("这样的导出文件不该有 " + name);
    }
  }
  return m;
}

}  // namespace vpn::move
