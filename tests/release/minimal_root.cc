#include "minimal_root.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <vector>

#include "host/files.h"
#include "host/http_get.h"
#include "host/probes.h"
#include "host/unique_fd.h"
#include "root_run.h"

namespace release {
namespace {

constexpr const char* kSuite = "bookworm";

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = ::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The URI of the first apt entry, deb822 or one-line, whose suites include exactly `suite`.
std::optional<std::string> mirrorFromSources(const std::string& text, const std::string& suite) {
  std::istringstream in(text);
  std::string line;
  // deb822: fields gathered per paragraph.
  std::string types, uris, suites;
  bool enabled = true;
  auto stanzaMirror = [&]() -> std::optional<std::string> {
    std::vector<std::string> t = words(types), u = words(uris), s = words(suites);
    bool deb = std::find(t.begin(), t.end(), "deb") != t.end();
    bool serves = std::find(s.begin(), s.end(), suite) != s.end();
    bool use = deb && serves && enabled && !u.empty();
    types.clear();
    uris.clear();
    suites.clear();
    enabled = true;
    if (use) return u.front();
    return std::nullopt;
  };
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      if (auto m = stanzaMirror()) return m;
      continue;
    }
    if (line.rfind("Types:", 0) == 0) types = line.substr(6);
    if (line.rfind("URIs:", 0) == 0) uris = line.substr(5);
    if (line.rfind("Suites:", 0) == 0) suites = line.substr(7);
    if (line.rfind("Enabled:", 0) == 0)
      enabled = words(line.substr(8)) != std::vector<std::string>{"no"};
    // One-line form: deb [options] uri suite components...
    std::vector<std::string> w = words(line);
    if (w.size() >= 3 && w[0] == "deb") {
      size_t i = 1;
      if (w[i].front() == '[') {
        while (i < w.size() && w[i].back() != ']') ++i;
        ++i;
      }
      if (i + 1 < w.size() && w[i + 1] == suite) return w[i];
    }
  }
  return stanzaMirror();
}

std::string hostMirror() {
  std::vector<std::string> files = {"/etc/apt/sources.list"};
  // A host without the directory keeps its sources in the one file.
  for (const auto& n : host::listDir("/etc/apt/sources.list.d").valueOr({})) {
    if (n.ends_with(".sources") || n.ends_with(".list")) {
      files.push_back("/etc/apt/sources.list.d/" + n);
    }
  }
  for (const auto& f : files) {
    auto r = host::readFile(f);
    if (r.failed()) continue;
    if (auto uri = mirrorFromSources(*r, kSuite)) return *uri;
  }
  return "http://deb.debian.org/debian";
}

std::string lastLines(const std::string& text, size_t count) {
  size_t pos = text.size();
  for (size_t n = 0; n <= count && pos != std::string::npos && pos > 0; ++n) {
    pos = text.rfind('\n', pos - 1);
  }
  return pos == std::string::npos ? text : text.substr(pos + 1);
}

}  // namespace

MinimalRoot minimalRoot() {
  MinimalRoot result;
  std::string cache = envOr("VPN_TEST_CACHE_DIR", "/var/cache/vpn-installer-test");
  std::string root = cache + "/minbase";
  if (host::makeDirs(cache).failed()) {
    result.error = "cannot make " + cache;
    return result;
  }
  // debootstrap writes into a side directory that is renamed when complete, so a root under
  // the final name is always whole; the lock keeps parallel tests from making it twice.
  std::string lockPath = cache + "/minbase.lock";
  host::UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) {
    result.error = "cannot lock " + lockPath;
    return result;
  }
  if (host::dirExists(root + "/usr/bin")) {
    result.path = root;
    return result;
  }

  std::string mirror = envOr("VPN_TEST_DEBIAN_MIRROR", hostMirror());
  std::string release = mirror + "/dists/" + kSuite + "/Release";
  if (auto reached = host::httpGet(release, std::chrono::seconds(30)); reached.failed()) {
    result.skip = "debootstrap cannot reach the package registry: " + reached.error();
    return result;
  }

  std::string partial = cache + "/minbase.partial";
  runCaptured("rm", {"-rf", "--one-file-system", partial});
  // Its own mount namespace: the proc and sys mounts debootstrap makes inside the root die
  // with it, also when it is killed half way.
  host::ProcessResult made = runCaptured(
      "unshare", {"--mount", "--", "debootstrap", "--variant=minbase", kSuite, partial, mirror});
  if (!made.succeeded()) {
    result.error = "debootstrap --variant=minbase " + std::string(kSuite) + " " + partial + " " +
                   mirror + " failed:\n" + lastLines(made.captured, 20);
    return result;
  }
  std::error_code ec;
  std::filesystem::rename(partial, root, ec);
  if (ec) {
    result.error = "rename " + partial + ": " + ec.message();
    return result;
  }
  result.path = root;
  return result;
}

}  // namespace release
