/*
 * Builds the text the operator reads: the block that shows a person's new passwords, and the lists
 * of accounts and sessions. The functions take data already gathered and return strings, which the
 * commands print. usersListing serves a server that keeps its people in files and folds batch
 * accounts into one line per protocol; storeListing serves the fleet's store and has one line per
 * person. Both line up through column(), which counts terminal columns instead of bytes, because
 * the headings are Chinese.
 */
#include "vpn/people/texts.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "console/colors.h"
#include "vpn/accounts/names.h"
#include "vpn/client_files.h"
#include "vpn/closing_block.h"

namespace vpn {
namespace {

constexpr size_t kNameColumn = 20;
constexpr size_t kWidth = 80;

// Columns as a terminal shows them: a character outside ASCII (here, Chinese) takes two.
size_t displayWidth(std::string_view text) {
  size_t width = 0;
  for (unsigned char c : text) {
    if (c < 0x80) {
      ++width;
    } else if (c >= 0xC0) {
      // Counted at the first byte of a UTF-8 character; the bytes 0x80 to 0xBF that follow add
      // nothing. "用户名" is nine bytes with three first bytes, so its width is 6.
      width += 2;
    }
  }
  return width;
}

std::string column(std::string_view text, size_t width) {
  const size_t shown = displayWidth(text);
  // Text that fills its column is not cut but gets one space, so fields never run together: a name
  // of 20 in a column of 20 takes 21 and shifts the rest of its line.
  return std::string(text) + (shown < width ? std::string(width - shown, ' ') : " ");
}

// `words` after `head`, wrapped to kWidth with continuation lines indented by four spaces.
std::string wrapped(std::string head, const std::vector<std::string>& words) {
  std::string out;
  std::string line = std::move(head);
  for (const std::string& w : words) {
    // The 1 is the space before the word: after 60 columns a word of 19 still fits in 80, one of
    // 20 wraps. w.size() counts bytes, which equals columns for ASCII names. The test against 4
    // keeps an empty or very short head from being put out as a line of its own. A word is never
    // split.
    if (displayWidth(line) + 1 + w.size() > kWidth && line.size() > 4) {
      out += line + "\n";
      line = "    " + w;
    } else {
      line += (line.empty() ? "" : " ") + w;
    }
  }
  return out + line + "\n";
}

// An L2TP account is said to be an IKEv2 login too once ipsec.secrets holds it.
std::string protocolLabel(const std::set<std::string>& logins, const Account& a) {
  // Decided before `logins` is looked at: a PPTP account may share its name with an IKEv2 login,
  // but its password is another one.
  if (a.protocol == Protocol::Pptp) return "PPTP";
  return logins.contains(a.name) ? "L2TP/IKEv2" : "L2TP";
}

// A person in the fleet's store has an address per session, not one of their own.
std::string addressPart(const Account& a) {
  return a.address.empty() ? "" : " / 地址: " + a.address;
}

std::string sessionsListing(const std::vector<Session>& sessions) {
  if (sessions.empty()) return "在线: 无\n";
  std::string out = fmt::format("在线 ({} 个):\n", sessions.size());
  out +=
      column("用户名", kNameColumn) + column("协议", 8) + column("客户端地址", 26) + "开始时间\n";
  for (const Session& s : sessions) {
    // What liveSessions could not find out is marked, not dropped: "?" for the account, "-" for
    // the client, and localTime gives "-" for a start of 0.
    out += column(s.account.empty() ? "?" : s.account, kNameColumn) + column(s.protocol, 8) +
           column(s.client.empty() ? "-" : s.client, 26) + localTime(s.since) + "\n";
  }
  return out;
}

}  // namespace

// Gives the time in the server's own time zone; 0 means unknown, as in Session::since.
std::string localTime(time_t t) {
  if (t == 0) return "-";
  struct tm parts {};
  if (!::localtime_r(&t, &parts)) return "-";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Shows the passwords in plain text, so it is meant for a Person fresh from add or rekey; one
// returned by the store's remove has empty secrets.
std::string personBlock(const std::string& title, const Person& person, const Installation& in) {
  std::string out = closingBlockHead(title, in.serverAddress);
  if (person.l2tp) {
    out += fmt::format("L2TP PSK: {}\n", in.psk);
    out += fmt::format("L2TP/IPsec 账号: {} / 密码: {}{}\n", person.name, person.l2tp->secret,
                       addressPart(*person.l2tp));
  }
  // IKEv2 logs in with the L2TP password, so it needs that account as well as a server with IKEv2
  // on and a name that ikev2Identity accepts.
  const bool ikev2 = in.ikev2.enabled && person.l2tp && ikev2Identity(person.name);
  if (ikev2) {
    out += fmt::format(
        "IKEv2 账号: {} / 密码: 与 L2TP/IPsec 相同 / 服务器地址: {} (远程 ID 也填这个地址)\n",
        person.name, in.ikev2.serverId);
  }
  if (person.pptp) {
    out += fmt::format("PPTP 账号: {} / 密码: {}{}\n", person.name, person.pptp->secret,
                       addressPart(*person.pptp));
  }
  if (ikev2) {
    // Both callers print this block before writePersonFiles runs, so the paths say where the files
    // go, not that they are already there.
    const std::string dir = std::string(kIkev2ClientDir) + "/" + person.name;
    out += fmt::format("IKEv2 CA 证书: {}/{}\n", dir, kIkev2ClientCaName);
    out += fmt::format(
        "IKEv2 配置文件: {0}/{1} (iOS/macOS), {0}/{2} (Android strongSwan), {0}/{3} (Windows)\n",
        dir, kIkev2AppleProfileName, kIkev2AndroidProfileName, kIkev2WindowsScriptName);
  }
  // The notice compares two passwords, so it needs both accounts.
  if (person.l2tp && person.pptp) {
    out += fmt::format(
        "\n{} PPTP 密码与 L2TP/IPsec 密码不同: PPTP 的登录过程可被破解，"
        "它的密码不能用于 L2TP/IPsec 和 IKEv2\n",
        console::noticePrefix);
  }
  return out;
}

// Works in passes: collect the IKEv2 logins, fold the batch accounts into summary lines, list the
// remaining accounts, then add those lines and the logins that only IKEv2 has. `batch` carries
// what was folded from the second pass to the third.
std::string usersListing(const Installation& in, const Accounts& accounts,
                         const std::vector<Session>& sessions) {
  const std::vector<Account> all = accounts.list();
  std::set<std::string> logins;
  // With IKEv2 off `logins` stays empty, so accounts read "L2TP" and no line for IKEv2 alone
  // appears.
  if (in.ikev2.enabled) {
    for (const std::string& identity : accounts.eapIdentities()) logins.insert(identity);
  }
  // Each protocol's main account (at .10) and the batch accounts named after it.
  std::set<std::pair<std::string, Protocol>> batch;
  std::vector<std::string> batchLines;
  for (Protocol p : {Protocol::L2tp, Protocol::Pptp}) {
    const std::string& range = in.ranges.of(p);
    auto main = accounts.atAddress(hostAddress(range, kMainHost), p);
    // Batch names derive from the main account's name; without it nothing is folded and such
    // accounts are listed one by one.
    if (!main) continue;
    std::vector<std::string> present, removed;
    std::string label;
    for (int i = kFirstBatchHost; i <= kLastBatchHost; ++i) {
      const std::string name = batchName(main->name, i);
      if (auto a = accounts.batchAccount(main->name, p, range, i)) {
        present.push_back(name);
        batch.insert({name, p});
        // The last account found gives the label for the whole summary line.
        label = protocolLabel(logins, *a);
      } else {
        removed.push_back(name);
      }
    }
    if (present.empty()) continue;
    const std::string head =
        column(batchName(main->name, kFirstBatchHost) + "-" + batchName(main->name, kLastBatchHost),
               kNameColumn) +
        column(label, 12) +
        column(fmt::format("{}-{}", hostAddress(range, kFirstBatchHost), kLastBatchHost), 18);
    if (removed.empty()) {
      batchLines.push_back(head + fmt::format("共 {} 个\n", present.size()));
    } else if (removed.size() <= present.size()) {
      batchLines.push_back(
          wrapped(head + fmt::format("共 {} 个，已删除:", present.size()), removed));
    } else {
      batchLines.push_back(wrapped(head + fmt::format("共 {} 个:", present.size()), present));
    }
  }

  // Counts accounts, not people: a name with both L2TP and PPTP counts twice. Logins that only
  // IKEv2 has are not in the number.
  std::string out = fmt::format("账号 ({} 个):\n", all.size());
  out += column("用户名", kNameColumn) + column("协议", 12) + "地址\n";
  std::set<std::string> l2tpNames;
  for (const Account& a : all) {
    // Must come before the batch accounts are skipped, or their IKEv2 logins would be listed again
    // below as having no L2TP account.
    if (a.protocol == Protocol::L2tp) l2tpNames.insert(a.name);
    if (batch.contains({a.name, a.protocol})) continue;
    out += column(a.name, kNameColumn) + column(protocolLabel(logins, a), 12) +
           (a.address.empty() ? "-" : a.address) + "\n";
  }
  for (const std::string& line : batchLines) out += line;
  for (const std::string& identity : logins) {
    if (l2tpNames.contains(identity)) continue;
    out += column(identity, kNameColumn) + column("IKEv2", 12) +
           "地址池 (只在 /etc/ipsec.secrets 中)\n";
  }

  return out + "\n" + sessionsListing(sessions);
}

// Merges the logins of each name into one label, so the count in the heading is of people. Limits
// are looked up from those names; a limit whose name has no login is not shown.
std::string storeListing(const fleet::StorePeople& people, bool ikev2,
                         const std::map<std::string, fleet::Limits>& limits,
                         const std::map<std::string, std::uint64_t>& used, time_t now,
                         std::string_view fleetSessions) {
  std::map<std::string, std::string> labels;
  for (const auto& [name, protocol] : people.logins) {
    std::string& label = labels[name];
    const std::string one = protocol == Protocol::Pptp ? "PPTP" : ikev2 ? "L2TP/IKEv2" : "L2TP";
    // Puts L2TP first whatever the order of the logins: "PPTP" followed by L2TP becomes "L2TP
    // PPTP". The longest label, "L2TP/IKEv2 PPTP", is 15 wide and fits the column of 16.
    label = protocol == Protocol::Pptp ? (label.empty() ? one : label + " " + one)
                                       : (label.empty() ? one : one + " " + label);
  }
  std::string out = fmt::format("账号库中的账号 ({} 个):\n", labels.size());
  // The limits column appears once at least one limit was read; people without one then leave it
  // blank.
  out += column("用户名", kNameColumn) + (limits.empty() ? "协议\n" : column("协议", 16) + "限额\n");
  for (const auto& [name, label] : labels) {
    const auto limit = limits.find(name);
    if (limit == limits.end()) {
      out += column(name, kNameColumn) + label + "\n";
      continue;
    }
    const auto u = used.find(name);
    out += column(name, kNameColumn) + column(label, 16) +
           fleet::limitsText(limit->second, u == used.end() ? 0 : u->second, now) + "\n";
  }
  return out + "\n" + std::string(fleetSessions);
}

}  // namespace vpn
