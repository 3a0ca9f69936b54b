/*
 * Carries fleet changes from the hub to the other servers and applies them there. The hub's
 * functions all go through tell, which puts the text in a temporary file and has askMember deliver
 * it under a request word. On the other end takeHubChange takes the word from the SSH environment
 * and the text from standard input, changes a copy of the join file, and lets applyJoined lay the
 * server out from it. A message that is refused ends the run before that copy is used.
 */
#include "vpn/fleet/hub_messages.h"

#include <cstdlib>

#include <fmt/format.h>

#include "console/colors.h"
#include "console/config_writes.h"
#include "console/output.h"
#include "host/command.h"
#include "host/files.h"
#include "host/temp_file.h"
#include "vpn/fleet/join_file.h"
#include "vpn/fleet/link.h"
#include "vpn/fleet/member.h"
#include "vpn/fleet/promotion.h"
#include "vpn/fleet/renewal.h"
#include "vpn/fleet/revocation.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/standby.h"
#include "vpn/fleet/standby_join.h"

namespace vpn::fleet {
namespace {

// Hub and members compare these exact words, so changing one cuts off servers that still run a
// program with the old word.
constexpr std::string_view kStandbyRequest = "standby";
constexpr std::string_view kMembersRequest = "members";
// A list of 253 members is some 30 KB.
constexpr size_t kMessageLimit = 128 * 1024;

constexpr std::string_view kPromotedRequest = "promoted";

// `text` handed to `m` with `request`, in a file of our own: the members' list holds secrets.
bool tell(const Member& m, std::string_view request, const std::string& text,
          const std::string& what) {
  auto file = host::TempFile::create("/tmp/vpn-installer-fleet-XXXXXX");
  // A file that could not be created and one that could not be written end in the same message.
  // The temporary file has to live until askMember returns, as it is passed by path.
  host::Status written = file.failed() ? host::Status::failure(file.error())
                                       : host::writeFile(file->path(), text, 0600);
  if (written.failed()) {
    console::print("{} 无法告诉成员 {} {}: {}\n", console::errorPrefix, m.name, what,
                   written.error());
    return false;
  }
  return askMember(m, std::string(request), what, file->path(), kChangeLimit);
}

std::string hubMessage() {
  auto text = host::readFile("/dev/stdin");
  // An empty text is let through here, because for "standby" it means that the standby is gone.
  if (text.failed() || text->size() > kMessageLimit) console::fatal("没有收到集群中心的消息");
  return std::move(text).value();
}

// The kept join file replaced by `next`, and what is made of it laid out again.
int applyJoined(const Place& here, const JoinFile& next) {
  console::ConfigWrites writes;
  if (here.standby()) {
    setUpStandby(next, next.hasIkev2(), writes);
  } else {
    setUpMember(next, next.hasIkev2(), writes);
  }
  // charon rereads strongswan.conf, its RADIUS servers with it, at SIGHUP: its SAs stay.
  host::bestEffort(host::runCommandOutput("pkill", {"-HUP", "-x", "charon"}));
  if (!writes.complete()) {
    console::configurationIncomplete(writes.unwritten());
    return 1;
  }
  return 0;
}

}  // namespace

bool tellMember(const Member& m, std::string_view request, const std::string& text) {
  return tell(m, request, text, request == kPromotedRequest ? "换用新的集群中心" : "集群的变化");
}

// The view points into the process's environment, so it holds only while that variable is left
// unchanged.
std::string_view hubRequest() {
  const char* asked = std::getenv("SSH_ORIGINAL_COMMAND");
  return asked ? asked : "";
}

bool hubRequestChanges() {
  const std::string_view r = hubRequest();
  return r == "cert" || r == kStandbyRequest || r == kMembersRequest || r == kPromotedRequest;
}

bool tellMembersOfStandby(const std::optional<StandbyRecord>& standby) {
  bool ok = true;
  const std::string text = standby ? standbyRecordText(*standby) : "";
  for (const Member& m : readMembers()) {
    // The standby itself is skipped, since takeHubChange refuses this request there.
    if (standby && m.name == standby->name) continue;
    // The call stands to the left of && so that it runs for every member: one failure makes the
    // result false but does not keep the rest from being told.
    ok = tell(m, kStandbyRequest, text, standby ? "备用中心 " + standby->name : "备用中心已移除") &&
         ok;
  }
  return ok;
}

bool tellStandbyOfMembers(const std::vector<Member>& members) {
  const auto standby = recordedStandby();
  if (!standby) return true;
  // The standby gets the full list, its own entry included. When the list does not contain it,
  // nothing is sent and the result is true.
  for (const Member& m : members) {
    if (m.name == standby->name) return tell(m, kMembersRequest, membersText(members), "集群成员");
  }
  return true;
}

int takeHubChange(const Place& here) {
  const std::string_view request = hubRequest();
  // Handled before the membership check and without reading standard input: a certificate request
  // carries no text here.
  if (request == "cert") return installRenewedCertificate(here);
  if (!here.member) console::fatal("本服务器不是集群成员");
  const std::string text = hubMessage();
  // All changes go into this copy, so a refused message leaves the kept settings alone.
  JoinFile next = *here.member;
  if (request == kStandbyRequest) {
    if (here.standby()) console::fatal("本服务器就是备用中心");
    if (text.empty()) {
      next.standbyHub.reset();
    } else {
      next.standbyHub = parseStandbyRecord(text);
      // A standby at this server's own address is refused, as the server would otherwise be its
      // own fallback.
      if (!next.standbyHub || next.standbyHub->address == next.address) {
        console::fatal("集群中心的备用中心信息不能使用; 原来的设置没有改变");
      }
    }
  } else if (request == kPromotedRequest) {
    if (here.standby()) console::fatal("本服务器就是备用中心");
    const auto told = parseStandbyRecord(text);
    // Empty both when the record cannot be parsed and when promotedHub does not accept it for this
    // member's join file.
    auto promoted = told ? promotedHub(next, *told) : std::nullopt;
    if (!promoted) console::fatal("提升的不是本成员知道的备用中心; 原来的设置没有改变");
    next = std::move(promoted).value();
  } else if (request == kMembersRequest) {
    if (!here.standby()) console::fatal("本服务器不是备用中心");
    auto members = parseMembers(text);
    if (members.failed()) {
      console::fatal("集群中心的成员列表不能使用: " + members.error() + "; 原来的设置没有改变");
    }
    // What is kept is the parsed list written out again, not the text as received. The standby
    // check above guarantees that `next.standby` is set.
    next.standby->membersText = membersText(*members);
  } else {
    console::fatal("集群中心的请求不对");
  }
  const int applied = applyJoined(here, next);
  if (applied == 0) {
    console::print("{} 已按集群中心的消息更新 ({})\n", console::infoPrefix, request);
  }
  return applied;
}

}  // namespace vpn::fleet
