#include "vpn/people/sessions.h"

#include <charconv>

#include "host/command.h"
#include "host/files.h"
#include "host/processes.h"
#include "vpn/people/session_texts.h"

namespace vpn {
namespace {

constexpr std::string_view kIkev2Conn = "IKEv2-EAP";

bool inRange(std::string_view address, std::string_view range) {
  return address.size() > range.size() + 1 && address.starts_with(range) &&
         address[range.size()] == '.' &&
         address.find('.', range.size() + 1) == std::string_view::npos;
}

// pppd writes its process id to /run/<interface>.pid once the link is up.
pid_t pppdOf(const std::string& interface) {
  auto text = host::readFile("/run/" + interface + ".pid");
  if (text.failed()) return 0;
  pid_t pid = 0;
  const std::string& t = *text;
  size_t end = t.find_first_not_of("0123456789");
  auto [ptr, error] =
      std::from_chars(t.data(), t.data() + (end == std::string::npos ? t.size() : end), pid);
  if (error != std::errc() || pid <= 0) return 0;
  // A stale file may name a process that is no longer pppd.
  return host::processName(pid).valueOr("") == "pppd" ? pid : 0;
}

void addPppSessions(const Installation& in, const Accounts& accounts, std::vector<Session>& out) {
  auto links = host::runCommandOutput("ip", {"-o", "-4", "addr", "show"});
  if (links.failed()) return;
  for (const PppLink& link : pppLinks(*links)) {
    Session s;
    Protocol p;
    if (inRange(link.peer, in.l2tpRange)) {
      p = Protocol::L2tp;
      s.protocol = "L2TP";
    } else if (inRange(link.peer, in.pptpRange)) {
      p = Protocol::Pptp;
      s.protocol = "PPTP";
    } else {
      continue;  // somebody else's PPP link
    }
    if (auto account = accounts.atAddress(link.peer, p)) s.account = account->name;
    s.pppd = pppdOf(link.interface);
    if (s.pppd) {
      s.since = host::processStart(s.pppd).valueOr(0);
      PppdCall call = pppdCall(host::processArgs(s.pppd).valueOr({}));
      s.client = call.client;
      if (s.client.empty() && !call.l2tpTunnel.empty()) {
        auto tunnel =
            host::runCommandOutput("ip", {"l2tp", "show", "tunnel", "tunnel_id", call.l2tpTunnel});
        s.client = l2tpTunnelPeer(tunnel.valueOr(""));
      }
    }
    out.push_back(std::move(s));
  }
}

void addIkeSessions(std::vector<Session>& out, time_t now) {
  auto status = host::runCommandOutput("ipsec", {"statusall"});
  if (status.failed()) return;
  for (const IkeSession& ike : ikeSessions(*status, kIkev2Conn)) {
    Session s;
    s.account = ike.identity;
    s.protocol = "IKEv2";
    s.client = ike.client;
    if (ike.secondsAgo >= 0) s.since = now - ike.secondsAgo;
    s.ikeSa = ike.sa;
    out.push_back(std::move(s));
  }
}

}  // namespace

std::vector<Session> liveSessions(const Installation& in, const Accounts& accounts, time_t now) {
  std::vector<Session> sessions;
  addPppSessions(in, accounts, sessions);
  if (in.ikev2) addIkeSessions(sessions, now);
  return sessions;
}

std::vector<std::string> endSessions(const std::vector<Session>& sessions) {
  std::vector<std::string> failures;
  for (const Session& s : sessions) {
    if (s.pppd) {
      if (auto ended = host::terminateProcess(s.pppd); ended.failed()) {
        failures.push_back(ended.error());
      }
    } else if (!s.ikeSa.empty()) {
      if (auto down = host::runCommandOutput("ipsec", {"down", s.ikeSa}); down.failed()) {
        failures.push_back("ipsec down " + s.ikeSa + ": " + down.error());
      }
    } else {
      failures.push_back(s.protocol + " session of " + s.account + ": its pppd is unknown");
    }
  }
  return failures;
}

host::Status reloadIpsecSecrets() {
  return host::runCommandOutput("ipsec", {"rereadsecrets"}).status();
}

}  // namespace vpn
