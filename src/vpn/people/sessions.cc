#include "vpn/people/sessions.h"

#include <charconv>

#include "host/command.h"
#include "host/files.h"
#include "host/processes.h"
#include "vpn/accounts/names.h"
#include "vpn/connection_names.h"
#include "vpn/one_device_hook.h"
#include "vpn/people/session_texts.h"

namespace vpn {
namespace {

// A live process of that name whose pid `pidFile` holds; 0 when there is none.
pid_t processFromPidFile(const std::string& pidFile, std::string_view name) {
  auto text = host::readFile(pidFile);
  if (text.failed()) return 0;
  pid_t pid = 0;
  const std::string& t = *text;
  size_t end = t.find_first_not_of("0123456789");
  auto [ptr, error] =
      std::from_chars(t.data(), t.data() + (end == std::string::npos ? t.size() : end), pid);
  if (error != std::errc() || pid <= 0) return 0;
  // A stale file may name a process that is no longer the one it was written for.
  return host::processName(pid).valueOr("") == name ? pid : 0;
}

// Who logged in on the link: the hook's note, when it is of the pppd that carries it now.
std::optional<std::string> notedAccount(const PppLink& link, pid_t pppd) {
  auto text = host::readFile(std::string(kSessionRecordDir) + "/" + link.interface);
  if (text.failed()) return std::nullopt;
  auto record = sessionRecord(*text);
  if (!record || record->pppd != pppd || record->peer != link.peer) return std::nullopt;
  return record->account;
}

void addPppSessions(const Installation& in, const Accounts& accounts, std::vector<Session>& out) {
  auto links = host::runCommandOutput("ip", {"-o", "-4", "addr", "show"});
  if (links.failed()) return;
  for (const PppLink& link : pppLinks(*links)) {
    Session s;
    Protocol p;
    if (hostIn(link.peer, in.ranges.l2tp)) {
      p = Protocol::L2tp;
    } else if (hostIn(link.peer, in.ranges.pptp)) {
      p = Protocol::Pptp;
    } else {
      continue;  // somebody else's PPP link
    }
    s.protocol = protocolName(p);
    s.pppd = processFromPidFile("/run/" + link.interface + ".pid", "pppd");
    if (auto noted = s.pppd ? notedAccount(link, s.pppd) : std::nullopt) {
      s.account = *noted;
    } else if (auto holder = accounts.atAddress(link.peer, p)) {
      s.account = holder->name;
    }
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

void addIkeSessions(const Accounts& accounts, std::vector<Session>& out, time_t now) {
  auto status = host::runCommandOutput("ipsec", {"statusall"});
  if (status.failed()) return;
  for (const IkeSession& ike : ikeSessions(*status, kIkev2ConnName)) {
    Session s;
    // "CAROL" is carol to charon, and so to the people who read the list.
    s.account = accounts.holderOf(ike.identity).value_or(ike.identity);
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
  if (in.ikev2.enabled) addIkeSessions(accounts, sessions, now);
  return sessions;
}

bool sessionOf(const Session& s, const std::string& name) {
  // pppd matches names byte for byte; charon as identityKey says.
  return s.ikeSa.empty() ? s.account == name : sameIdentity(s.account, name);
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

bool charonRunning() {
  return processFromPidFile("/run/charon.pid", "charon") != 0;
}

host::Status reloadIpsecSecrets() {
  return host::runCommandOutput("ipsec", {"rereadsecrets"}).status();
}

}  // namespace vpn
