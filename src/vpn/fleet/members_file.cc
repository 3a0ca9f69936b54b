/*
 * Turns member lists into text and back, and answers two questions from them: which server an
 * address stands for, and which link address is free. membersText and parseMembers are each
 * other's inverse; readMembers and saveMembers put them on the file and end the process on
 * failure. parseMembers also reads the copy of the list that a standby's join file carries.
 */
#include "vpn/fleet/members_file.h"

#include <fmt/format.h>

#include "console/output.h"
#include "host/files.h"
#include "host/text.h"
#include "host/wireguard_keys.h"
#include "vpn/fleet/join_file.h"
#include "vpn/fleet/link.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {

std::string membersText(const std::vector<Member>& members) {
  std::string out =
      "# 集群成员: 名字 链路地址 WireGuard公钥 RADIUS密钥 [IKEv2名字] (由 vpn-installer 维护)\n";
  for (const Member& m : members) {
    // The optional name brings its own leading blank, so a member without IKEv2 is four words and
    // one with it five, the two counts parseMembers takes.
    out += fmt::format("{} {} {} {}{}\n", m.name, m.address, m.publicKey, m.secret,
                       m.ikev2Name.empty() ? "" : " " + m.ikev2Name);
  }
  return out;
}

host::Result<std::vector<Member>> parseMembers(std::string_view text) {
  std::vector<Member> members;
  int number = 0;
  for (std::string_view line : host::cutAtLineFeeds(text)) {
    ++number;
    line = host::trimBlank(line);
    if (line.empty() || line.front() == '#') continue;
    const auto w = host::words(line);
    // Each field as -join checks it: the list goes into FreeRADIUS's clients and the link.
    if ((w.size() != 4 && w.size() != 5) || !memberNameProblem(w[0]).empty() ||
        !isMemberLinkAddress(w[1]) || host::wireguardPublicKey(w[2]).failed() ||
        !isMemberSecret(w[3]) || (w.size() == 5 && !host::isIpv4OrDnsName(w[4]))) {
      // One bad line fails the whole text. Commands save back the list they read, so a line merely
      // skipped would be lost at the next save.
      return host::Result<std::vector<Member>>::failure(fmt::format("第 {} 行不是一个成员", number));
    }
    members.push_back({std::string(w[0]), std::string(w[1]), std::string(w[2]), std::string(w[3]),
                       w.size() == 5 ? std::string(w[4]) : std::string()});
  }
  return members;
}

std::vector<Member> readMembers() {
  const std::string path(kMembersPath);
  auto text = host::readFile(path, host::Missing::Empty);
  auto members = text.failed() ? host::Result<std::vector<Member>>::failure(text.error())
                               : parseMembers(*text);
  if (members.failed()) console::fatal("无法读取集群成员列表 " + path + ": " + members.error());
  return *members;
}

void saveMembers(const std::vector<Member>& members) {
  const std::string path(kMembersPath);
  host::bestEffort(host::makeDirs(std::string(kFleetDir), 0700));
  if (auto saved = host::replaceFile(path, membersText(members), 0600, host::ExistingMode::Forced);
      saved.failed()) {
    console::fatal("无法写入集群成员列表 " + path + ": " + saved.error());
  }
}

std::map<std::string, std::string> serverNames() {
  const std::string hub(kHubServerName);
  std::map<std::string, std::string> names{{"127.0.0.1", hub},
                                           {std::string(kFirstHubAddress), hub}};
  std::vector<Member> members = readMembers();
  auto joined = parseJoinFile(host::readFile(std::string(kJoinedPath)).valueOr(""));
  if (!joined.failed() && joined->standby) {
    members = parseMembers(joined->standby->membersText).valueOr({});
    names[joined->address] = joined->name;
    // Erased before the hub's address is set, so that a hub still at its first address gets its
    // entry back.
    names.erase(std::string(kFirstHubAddress));
    names[joined->hubAddress] = hub;
  } else {
    names[hubLinkAddress()] = hub;
  }
  for (const Member& m : members) names[m.address] = m.name;
  return names;
}

std::optional<std::string> freeLinkAddress(const std::vector<Member>& members,
                                           std::string_view hub) {
  for (int host = kLinkHubHost + 1; host <= 254; ++host) {
    const std::string address = linkAddress(host);
    // A promoted standby keeps a member's address as the hub and is not in its own list, so `hub`
    // is checked apart. With the hub at kLinkHubHost + 1 and one member at + 2, the result is + 3;
    // a removed member's address is given out again.
    bool taken = address == hub;
    for (const Member& m : members) taken = taken || m.address == address;
    if (!taken) return address;
  }
  return std::nullopt;
}

}  // namespace vpn::fleet
