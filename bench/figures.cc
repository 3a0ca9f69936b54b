// Prints the program's speed and memory figures, each the median of repeated runs, next to
// the figure it should stay within. Not part of the test suite: bench/run.sh runs it.
//
//   installation  whole default runs of the real program in the test sandbox (stand-ins for
//                 the package manager, systemd and the rest; no network), probed from inside by
//                 usage_probe.c
//   people        -users, -adduser, -passwd and -deluser on a default installation made with
//                 -ikev2, probed the same way, next to that installation
//   fleet         the hub's store on each engine: -users with 100,000 people (fleet_figures.cc),
//                 FreeRADIUS's and PostgreSQL's memory with them and 500 open sessions, a login
//                 through it, a burst of logins alone and beside accounting
//
// "--runs N" repeats each N times (11); "--only GROUP" runs one group.
//   lookup        the public address lookup against six echo servers on the loopback
//   texts         building the daemon files and the ruleset, which are pure

#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "figure.h"
#include "http_stub.h"
#include "network/nftables.h"
#include "network/public_ip.h"
#include "network/settings.h"
#include "sandbox/sandbox.h"
#include "vpn/accounts/install.h"
#include "vpn/daemon_texts.h"
#include "vpn/ikev2/plan.h"
#include "vpn/install_answers.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using network::testing::StubReply;
using network::testing::StubServer;

long long cpuMicros(const rusage& r) {
  return static_cast<long long>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000 +
         r.ru_utime.tv_usec + r.ru_stime.tv_usec;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void printFigures(const std::vector<Figure>& figures) {
  std::printf("%-58s %12s %10s %7s %5s\n", "figure", "median", "target", "ratio", "runs");
  for (const auto& f : figures) {
    if (f.samples.empty()) {
      std::printf("%-58s %12s\n", f.name.c_str(), "(not measured)");
      continue;
    }
    double m = median(f.samples);
    char value[32], target[32] = "-", ratio[16] = "-";
    if (f.unit.empty()) {
      std::snprintf(value, sizeof value, "%g", m);
    } else {
      std::snprintf(value, sizeof value, "%.3f %s", m, f.unit.c_str());
    }
    if (f.target) {
      std::snprintf(target, sizeof target, "%s%g %s", f.unit == "x" ? "~" : "<= ", *f.target,
                    f.unit.c_str());
      std::snprintf(ratio, sizeof ratio, "%.2f", m / *f.target);
    }
    std::printf("%-58s %12s %10s %7s %5zu\n", f.name.c_str(), value, target, ratio,
                f.samples.size());
  }
}

// --- installation ------------------------------------------------------------------------

std::vector<Figure> installationFigures(int runs) {
  Figure cpu{"installation: own CPU, user + sys, children excluded", "ms", 10, {}};
  Figure cpuLoad{"  of which exec and loading the program", "ms", {}, {}};
  Figure cpuStarts{"  of which starting and reaping its tools", "ms", {}, {}};
  Figure starts{"  (the number of tools it starts)", "", {}, {}};
  Figure cpuLookup{"  of which the address lookup", "ms", {}, {}};
  Figure rss{"installation: own peak RSS", "MiB", 10, {}};
  Figure wall{"installation: wall time minus its children's", "ms", {}, {}};
  Figure prompt{"start-up to the first prompt, own (no children, no lookup)", "ms", 5, {}};
  Figure promptLoad{"  of which exec and loading the program", "ms", {}, {}};
  Figure seen{"start-up to the first prompt, as seen (stand-ins included)", "ms", {}, {}};
  Figure lookup{"address lookup in the sandbox (no network)", "ms", {}, {}};
  std::vector<Figure*> all = {&cpu,  &cpuLoad, &cpuStarts,  &starts, &cpuLookup, &rss,
                              &wall, &prompt,  &promptLoad, &seen,   &lookup};

  auto probe = readWhole(VPN_USAGE_PROBE_PATH);
  if (auto reason = sandbox::unavailableReason()) {
    std::fprintf(stderr, "installation figures skipped: %s\n", reason->c_str());
  } else if (!probe) {
    std::fprintf(stderr, "installation figures skipped: cannot read %s\n", VPN_USAGE_PROBE_PATH);
  } else {
    for (int i = 0; i < runs; ++i) {
      sandbox::Sandbox sb;
      sb.realProc(true);  // the probe reads the program's peak memory there
      sb.putFile("/sandbox/usage_probe.so", *probe, 0755);
      sb.env("LD_PRELOAD=/sandbox/usage_probe.so");
      sb.env("VPN_USAGE_REPORT=/sandbox/usage");
      sb.stampExec("VPN_EXEC_STAMP");
      sandbox::RunResult r = sb.run({});  // Enter at every prompt
      auto report = sb.file("/sandbox/usage");
      if (r.exitStatus != 0 || !report) {
        std::fprintf(stderr, "installation run %d: exit status %d%s\n%s", i, r.exitStatus,
                     report ? "" : ", no usage report", r.err.c_str());
        break;
      }
      auto v = parseReport(report->text);
      if (v["peak_rss_kib"] <= 0 || v["first_read_ns"] <= 0) {
        std::fprintf(stderr, "installation run %d: incomplete report\n%s", i, report->text.c_str());
        break;
      }
      auto ms = [&](const char* key, double per) { return static_cast<double>(v[key]) / per; };
      cpu.samples.push_back(ms("cpu_us", 1e3));
      cpuLoad.samples.push_back(ms("loaded_cpu_us", 1e3));
      cpuStarts.samples.push_back(ms("children_cpu_us", 1e3));
      starts.samples.push_back(ms("starts", 1));
      cpuLookup.samples.push_back(ms("lookup_cpu_us", 1e3));
      rss.samples.push_back(ms("peak_rss_kib", 1024));
      wall.samples.push_back(ms("wall_ns", 1e6) - ms("children_ns", 1e6));
      prompt.samples.push_back(ms("first_read_ns", 1e6) - ms("children_before_read_ns", 1e6) -
                               ms("lookup_ns", 1e6));
      promptLoad.samples.push_back(ms("loaded_ns", 1e6));
      seen.samples.push_back(ms("first_read_ns", 1e6));
      lookup.samples.push_back(ms("lookup_ns", 1e6));
    }
  }
  std::vector<Figure> out;
  for (Figure* f : all) out.push_back(std::move(*f));
  return out;
}

// --- people ------------------------------------------------------------------------------

struct PeopleCommand {
  std::vector<std::string> args;
  Figure cpu, wall;
};

// The commands that manage people, each run once a round on a full default installation made
// with -ikev2, probed like the installation. -users and -adduser see the installation as it
// was left; -passwd and -deluser change the person -adduser made, so the files are as long in
// every run. Each command does what the start-up to the first prompt does (exec, loading, a
// few small files) and little more, hence the same 5 ms. That installation is measured too,
// without a target: its two RSA keys take most of its time, and a different time each run.
std::vector<Figure> peopleFigures(int runs) {
  Figure install{"installation with -ikev2: own CPU, children excluded", "ms", {}, {}};
  Figure installWall{"installation with -ikev2: wall time minus its children's", "ms", {}, {}};
  std::vector<PeopleCommand> commands = {
      {{"-users"},
       {"-users: own CPU, children excluded", "ms", 5, {}},
       {"-users: wall time minus its children's", "ms", {}, {}}},
      {{"-adduser", "carol"},
       {"-adduser: own CPU, children excluded", "ms", 5, {}},
       {"-adduser: wall time minus its children's", "ms", {}, {}}},
      {{"-passwd", "carol"},
       {"-passwd: own CPU, children excluded", "ms", 5, {}},
       {"-passwd: wall time minus its children's", "ms", {}, {}}},
      {{"-deluser", "carol"},
       {"-deluser: own CPU, children excluded", "ms", 5, {}},
       {"-deluser: wall time minus its children's", "ms", {}, {}}},
  };
  Figure load{"  of which exec and loading the program (all four)", "ms", {}, {}};
  Figure cpuStarts{"  of which starting and reaping their tools (all four)", "ms", {}, {}};
  Figure rss{"people commands: own peak RSS, the largest of the four", "MiB", 10, {}};

  auto probe = readWhole(VPN_USAGE_PROBE_PATH);
  if (auto reason = sandbox::unavailableReason()) {
    std::fprintf(stderr, "people figures skipped: %s\n", reason->c_str());
    runs = 0;
  } else if (!probe) {
    std::fprintf(stderr, "people figures skipped: cannot read %s\n", VPN_USAGE_PROBE_PATH);
    runs = 0;
  }
  for (int i = 0; i < runs; ++i) {
    sandbox::Sandbox sb;
    sb.realProc(true);
    sb.putFile("/sandbox/usage_probe.so", *probe, 0755);
    sb.env("LD_PRELOAD=/sandbox/usage_probe.so");
    sb.stampExec("VPN_EXEC_STAMP");
    // charon is not running here: rereadsecrets and statusall reach nothing real.
    sb.script("ipsec", "exit 0");
    // Each run reports to its own file, so a run that wrote none is never read as another's.
    int reports = 0;
    auto probed = [&](const std::vector<std::string>& args)
        -> std::optional<std::map<std::string, long long>> {
      const std::string path = "/sandbox/usage-" + std::to_string(++reports);
      sb.env("VPN_USAGE_REPORT=" + path);
      sandbox::RunResult r = sb.run(args);  // Enter at every prompt
      auto report = sb.file(path);
      if (r.exitStatus != 0 || !report) {
        std::fprintf(stderr, "people run %d, %s: exit status %d%s\n%s%s", i, args[0].c_str(),
                     r.exitStatus, report ? "" : ", no usage report", r.out.c_str(), r.err.c_str());
        return std::nullopt;
      }
      auto v = parseReport(report->text);
      if (v["peak_rss_kib"] <= 0 || v["cpu_us"] <= 0) {
        std::fprintf(stderr, "people run %d, %s: incomplete report\n%s", i, args[0].c_str(),
                     report->text.c_str());
        return std::nullopt;
      }
      return v;
    };
    auto installed = probed({"-ikev2"});
    if (!installed) break;
    auto& v = *installed;
    install.samples.push_back(static_cast<double>(v["cpu_us"]) / 1e3);
    installWall.samples.push_back(static_cast<double>(v["wall_ns"] - v["children_ns"]) / 1e6);
    double largest = 0;
    bool complete = true;
    for (auto& c : commands) {
      auto used = probed(c.args);
      if (!used) {
        complete = false;
        break;
      }
      auto& u = *used;
      c.cpu.samples.push_back(static_cast<double>(u["cpu_us"]) / 1e3);
      c.wall.samples.push_back(static_cast<double>(u["wall_ns"] - u["children_ns"]) / 1e6);
      load.samples.push_back(static_cast<double>(u["loaded_cpu_us"]) / 1e3);
      cpuStarts.samples.push_back(static_cast<double>(u["children_cpu_us"]) / 1e3);
      largest = std::max(largest, static_cast<double>(u["peak_rss_kib"]) / 1024);
    }
    if (!complete) break;
    rss.samples.push_back(largest);
  }
  std::vector<Figure> out = {std::move(install), std::move(installWall)};
  for (auto& c : commands) {
    out.push_back(std::move(c.cpu));
    out.push_back(std::move(c.wall));
  }
  out.push_back(std::move(load));
  out.push_back(std::move(cpuStarts));
  out.push_back(std::move(rss));
  return out;
}

// --- lookup ------------------------------------------------------------------------------

const std::string kAnswer = "203.0.113.7";

// The time the lookup took with these six servers, or nullopt with a message when it did not
// come back with `expected`. Starting the servers is not counted.
std::optional<double> timeLookup(const std::vector<StubReply>& replies,
                                 const std::string& expected) {
  std::vector<std::unique_ptr<StubServer>> servers;
  std::vector<std::string> urls;
  for (const auto& reply : replies) {
    servers.push_back(std::make_unique<StubServer>(reply));
    urls.push_back(servers.back()->url());
  }
  auto start = Clock::now();
  std::string got = network::getPublicIP(urls, network::publicIPDeadline);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (got != expected) {
    std::fprintf(stderr, "lookup answered %s, expected %s\n", got.c_str(), expected.c_str());
    return std::nullopt;
  }
  return ms;
}

std::vector<Figure> lookupFigures(int runs) {
  // The fastest usable answer comes from the last server in the list, after 40 ms; three
  // unusable answers come sooner and two usable ones later.
  const std::vector<StubReply> mixed = {
      {5ms, 200, "<html>203.0.113.9</html>"},
      {10ms, 200, ""},
      {20ms, 500, "error"},
      {80ms, 200, "198.51.100.1\n"},
      {3s, 200, "198.51.100.2\n"},
      {40ms, 200, kAnswer + "\n"},
  };
  // Every answer is unusable; the last one comes after 60 ms.
  const std::vector<StubReply> failing = {
      {10ms, 200, "<html></html>"}, {20ms, 200, ""},      {30ms, 404, "not found"},
      {40ms, 200, "localhost"},     {50ms, 200, "1.2.3"}, {60ms, 503, ""},
  };
  constexpr auto kD = 200ms;
  const std::vector<StubReply> sixSlow(6, StubReply{kD, 200, "<html></html>"});

  Figure first{"lookup: answer minus the fastest usable server's delay", "ms", 5, {}};
  Figure last{"lookup: all six failing, time after the last failure", "ms", 5, {}};
  Figure parallel{"lookup: six servers failing after D = 200 ms, total / D", "x", 1, {}};
  for (int i = 0; i < runs; ++i) {
    if (auto t = timeLookup(mixed, kAnswer)) first.samples.push_back(*t - 40);
    if (auto t = timeLookup(failing, "127.0.0.1")) last.samples.push_back(*t - 60);
    if (auto t = timeLookup(sixSlow, "127.0.0.1")) {
      parallel.samples.push_back(*t / static_cast<double>(kD.count()));
    }
  }
  return {first, last, parallel};
}

// --- the machine ----------------------------------------------------------------------------

// What starting a program costs here at all, to read the figures above against: virtual
// machines differ tenfold in the price of fork, exec and a new thread.
std::vector<Figure> machineFigures(int runs) {
  Figure parent{"for scale: posix_spawn + wait of /bin/true, parent's CPU", "ms", {}, {}};
  Figure child{"for scale: /bin/true from exec to exit, its CPU", "ms", {}, {}};
  char name[] = "true";
  char* argv[] = {name, nullptr};
  for (int i = 0; i < runs; ++i) {
    rusage before{}, after{}, used{};
    ::getrusage(RUSAGE_SELF, &before);
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) break;
    int status = 0;
    if (::wait4(pid, &status, 0, &used) != pid) break;
    ::getrusage(RUSAGE_SELF, &after);
    parent.samples.push_back(static_cast<double>(cpuMicros(after) - cpuMicros(before)) / 1e3);
    child.samples.push_back(static_cast<double>(cpuMicros(used)) / 1e3);
  }
  return {parent, child};
}

// --- texts -------------------------------------------------------------------------------

std::vector<Figure> textFigures(int runs) {
  const vpn::InstallAnswers answers = {
      "203.0.113.7",          "10.10.10",   "1701", "abcde", "Pa55wrd",
      "k3yk3yk3yk3yk3yk3yk3", "192.168.30", "1723", "fghij", "Wq12345"};
  int drawn = 0;
  const auto fresh = [&drawn] { return "s3cr3t" + std::to_string(++drawn); };
  Figure texts{"the seven daemon files and the ruleset, built once", "us", {}, {}};
  size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    constexpr int kRounds = 200;
    auto start = Clock::now();
    for (int k = 0; k < kRounds; ++k) {
      // The account files as the installation makes them: applied to an empty model.
      vpn::Accounts accounts;
      vpn::applyInstallation(accounts, answers, {}, fresh);
      bytes += vpn::ipsecConf(answers).size() +
               accounts.ipsecSecretsText(vpn::secretsPlan({}, answers.l2tpPSK)).size() +
               vpn::xl2tpdConf(answers).size() +
               vpn::optionsXl2tpd(vpn::defaultDnsServers()).size() +
               vpn::pptpdConf(answers).size() + vpn::pptpdOptions(vpn::defaultDnsServers()).size() +
               accounts.chapSecretsText().size() +
               network::nftablesRuleset("1701", "1723", "10.10.10", "192.168.30", "eth0").size();
    }
    texts.samples.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRounds);
  }
  if (bytes == 0) texts.samples.clear();
  return {texts};
}

int runsFrom(int argc, char** argv) {
  int runs = 11;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  return runs;
}

// "--only GROUP": that group of figures alone (installation, people, fleet, lookup, texts,
// machine); empty: all.
std::string onlyFrom(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--only") return argv[i + 1];
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  // A proxy named in the environment must not stand between the lookup and the servers.
  ::setenv("no_proxy", "*", 1);
  int runs = runsFrom(argc, argv);
  double load[1] = {0};
  ::getloadavg(load, 1);
  std::printf("program: %s\nruns: %d each; %u CPUs, load average %.2f\n\n", VPN_INSTALLER_PATH,
              runs, std::thread::hardware_concurrency(), load[0]);
  const std::string only = onlyFrom(argc, argv);
  const std::pair<const char*, std::vector<Figure> (*)(int)> groups[] = {
      {"installation", installationFigures}, {"people", peopleFigures},
      {"fleet", fleetFigures},               {"lookup", lookupFigures},
      {"texts", textFigures},                {"machine", machineFigures}};
  std::vector<Figure> figures;
  for (const auto& [name, group] : groups) {
    if (!only.empty() && only != name) continue;
    for (auto& f : group(runs)) figures.push_back(std::move(f));
  }
  printFigures(figures);
  bool complete = std::all_of(figures.begin(), figures.end(),
                              [](const Figure& f) { return !f.samples.empty(); });
  return complete ? 0 : 1;
}
