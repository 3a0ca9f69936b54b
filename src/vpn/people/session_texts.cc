/*
 * Turns the output of ip and ipsec statusall, pppd's arguments and the hook's note into structs,
 * by splitting them into lines and words and comparing these with fixed tokens. The parsers share
 * no state and can be called in any order. Input of another shape is skipped or gives an empty
 * result, not an error, so callers must cope with missing fields. Ages go through number and then
 * seconds, and -1 carries a failure through both.
 */
#include "vpn/people/session_texts.h"

#include <charconv>
#include <map>
#include <set>

#include "host/text.h"

namespace vpn {
namespace {

// The whole text must be one decimal number: "12" gives 12, while "", "12x" and an overflowing
// value give -1.
long number(std::string_view text) {
  long value = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : -1;
}

// "23 seconds", "1 minute", "5 hours", "2 days": strongSwan's way of saying how long ago.
long seconds(long count, std::string_view unit) {
  if (count < 0) return -1;
  if (unit.ends_with('s')) unit.remove_suffix(1);
  if (unit == "second") return count;
  if (unit == "minute") return count * 60;
  if (unit == "hour") return count * 3600;
  if (unit == "day") return count * 86400;
  return -1;
}

}  // namespace

std::vector<PppLink> pppLinks(std::string_view ipAddrOutput) {
  std::vector<PppLink> links;
  for (std::string_view line : host::lines(ipAddrOutput)) {
    auto w = host::words(line);
    // "7: ppp0    inet 10.10.10.1 peer 10.10.10.12/32 scope global ppp0\ ..."
    if (w.size() < 6 || !w[1].starts_with("ppp") || w[2] != "inet") continue;
    for (size_t i = 3; i + 1 < w.size(); ++i) {
      if (w[i] != "peer") continue;
      std::string_view peer = w[i + 1].substr(0, w[i + 1].find('/'));
      links.push_back({std::string(w[1]), std::string(peer)});
      break;
    }
  }
  return links;
}

PppdCall pppdCall(const std::vector<std::string>& args) {
  PppdCall call;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    // remotenumber wins in either order: it overwrites an earlier ipparam, and a later ipparam is
    // ignored once client is set.
    if (args[i] == "remotenumber" || (args[i] == "ipparam" && call.client.empty())) {
      call.client = args[i + 1];
    } else if (args[i] == "pppol2tp_tunnel_id") {
      call.l2tpTunnel = args[i + 1];
    }
  }
  return call;
}

std::string l2tpTunnelPeer(std::string_view ipL2tpOutput) {
  for (std::string_view line : host::lines(ipL2tpOutput)) {
    auto w = host::words(line);
    if (w.size() == 4 && w[0] == "From" && w[2] == "to") return std::string(w[3]);
  }
  return "";
}

// The first line is the pid, the second the peer, and everything after the second newline is the
// account, kept as it is.
std::optional<SessionRecord> sessionRecord(std::string_view text) {
  const size_t first = text.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = text.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const long pid = number(text.substr(0, first));
  if (pid <= 0) return std::nullopt;
  return SessionRecord{static_cast<pid_t>(pid),
                       std::string(text.substr(first + 1, second - first - 1)),
                       std::string(text.substr(second + 1))};
}

std::vector<IkeSession> ikeSessions(std::string_view statusAll, std::string_view conn) {
  // Lines of one SA share their "<conn>[<id>]:" head. The first gives its state, how long ago
  // it was established (once it is) and "<local>[<id>]...<remote>[<id>]", where an identity
  // may be a distinguished name with spaces; a later one the EAP identity, once it is known.
  static const std::set<std::string_view> kGone = {"DELETING", "DESTROYING"};
  std::vector<IkeSession> sessions;
  std::map<std::string, size_t, std::less<>> at;
  const std::string prefix = std::string(conn) + "[";
  for (std::string_view line : host::lines(statusAll)) {
    line = host::trimBlank(line);
    // For "IKEv2-EAP[3]: ESTABLISHED 5 minutes ago, ..." sa becomes "IKEv2-EAP[3]" and rest starts
    // at ESTABLISHED.
    const size_t colon = line.find("]: ");
    if (!line.starts_with(prefix) || colon == std::string_view::npos) continue;
    const std::string_view sa = line.substr(0, colon + 1);
    std::string_view rest = line.substr(colon + 3);
    if (rest.starts_with("Remote EAP identity: ")) {
      if (auto found = at.find(sa); found != at.end()) {
        sessions[found->second].identity = std::string(rest.substr(21));
      }
      continue;
    }
    // A state line opens with a word in capitals and underscores; the test drops other lines of
    // the SA, such as one starting "IKEv2 SPIs", whose v is lower case.
    const auto w = host::words(rest.substr(0, rest.find(", ")));
    if (w.empty() ||
        w[0].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") != std::string_view::npos) {
      continue;
    }
    const size_t comma = rest.find(", ");
    if (comma == std::string_view::npos || at.contains(sa) || kGone.contains(w[0])) continue;
    IkeSession s;
    s.sa = std::string(sa);
    // "ESTABLISHED 5 minutes ago" gives 300; a state without an age, such as CONNECTING, stays at
    // -1.
    if (w.size() == 4 && w[3] == "ago") s.secondsAgo = seconds(number(w[1]), w[2]);
    // "<local>[<id>]...<remote>[<id>]": the remote end starts after the first "]...".
    std::string_view ends = rest.substr(comma + 2);
    const size_t dots = ends.find("]...");
    if (dots != std::string_view::npos) {
      std::string_view remote = ends.substr(dots + 4);
      const size_t bracket = remote.find('[');
      s.client = std::string(remote.substr(0, bracket));
      // The first opening bracket and the final closing one bound the identity, so spaces inside
      // it survive: "client[carol]" gives 13 - 6 - 2 = 5 characters.
      if (bracket != std::string_view::npos && remote.ends_with(']')) {
        s.identity = std::string(remote.substr(bracket + 1, remote.size() - bracket - 2));
      }
    }
    // An index, since push_back may move the elements; a later EAP line finds its session by it
    // and replaces the IKE identity.
    at[s.sa] = sessions.size();
    sessions.push_back(std::move(s));
  }
  return sessions;
}

}  // namespace vpn
