#include "vpn/people/session_texts.h"

#include <charconv>
#include <map>

namespace vpn {
namespace {

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

template <class F>
void forEachLine(std::string_view text, F f) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    f(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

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
  forEachLine(ipAddrOutput, [&](std::string_view line) {
    auto w = words(line);
    // "7: ppp0    inet 10.10.10.1 peer 10.10.10.12/32 scope global ppp0\ ..."
    if (w.size() < 6 || !w[1].starts_with("ppp") || w[2] != "inet") return;
    for (size_t i = 3; i + 1 < w.size(); ++i) {
      if (w[i] != "peer") continue;
      std::string_view peer = w[i + 1].substr(0, w[i + 1].find('/'));
      links.push_back({std::string(w[1]), std::string(peer)});
      return;
    }
  });
  return links;
}

PppdCall pppdCall(const std::vector<std::string>& args) {
  PppdCall call;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "remotenumber" || (args[i] == "ipparam" && call.client.empty())) {
      call.client = args[i + 1];
    } else if (args[i] == "pppol2tp_tunnel_id") {
      call.l2tpTunnel = args[i + 1];
    }
  }
  return call;
}

std::string l2tpTunnelPeer(std::string_view ipL2tpOutput) {
  std::string peer;
  forEachLine(ipL2tpOutput, [&](std::string_view line) {
    auto w = words(line);
    if (peer.empty() && w.size() == 4 && w[0] == "From" && w[2] == "to") peer = w[3];
  });
  return peer;
}

std::vector<IkeSession> ikeSessions(std::string_view statusAll, std::string_view conn) {
  // Lines of one SA share their "<conn>[<id>]:" head; the first says ESTABLISHED with the
  // endpoints, a later one the EAP identity.
  std::vector<IkeSession> sessions;
  std::map<std::string, size_t, std::less<>> at;
  const std::string prefix = std::string(conn) + "[";
  forEachLine(statusAll, [&](std::string_view line) {
    auto w = words(line);
    if (w.size() < 2 || !w[0].starts_with(prefix) || !w[0].ends_with("]:")) return;
    std::string_view sa = w[0].substr(0, w[0].size() - 1);
    if (w[1] == "ESTABLISHED") {
      IkeSession s;
      s.sa = std::string(sa);
      if (w.size() >= 5 && w[4].starts_with("ago")) s.secondsAgo = seconds(number(w[2]), w[3]);
      // "..., 192.0.2.1[192.0.2.1]...198.51.100.7[198.51.100.7]"
      std::string_view ends = w.back();
      size_t dots = ends.find("...");
      if (dots != std::string_view::npos) {
        std::string_view remote = ends.substr(dots + 3);
        size_t bracket = remote.find('[');
        s.client = std::string(remote.substr(0, bracket));
        if (bracket != std::string_view::npos && remote.ends_with(']')) {
          s.identity = std::string(remote.substr(bracket + 1, remote.size() - bracket - 2));
        }
      }
      at[s.sa] = sessions.size();
      sessions.push_back(std::move(s));
    } else if (w.size() == 5 && w[1] == "Remote" && w[2] == "EAP" && w[3] == "identity:") {
      if (auto found = at.find(sa); found != at.end()) {
        sessions[found->second].identity = std::string(w[4]);
      }
    }
  });
  return sessions;
}

}  // namespace vpn
