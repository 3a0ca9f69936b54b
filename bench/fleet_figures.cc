// The fleet's hub, made with -hub in the test sandbox over this machine's FreeRADIUS files, on
// each engine its store can have (its own PostgreSQL, a real server in the sandbox's network
// namespace standing for Debian's cluster; and SQLite): -users with 100,000 people in the store,
// probed as the other commands are; and FreeRADIUS itself started there over the same files,
// for its memory (and PostgreSQL's) with those people and with 500 sessions open in its
// accounting, and the time of one MS-CHAP login through it; and a burst of 10,000 logins, 50 in
// flight, as every member's devices come back at once, alone and with accounting records beside
// them. The same requests, the hub's own site and queries, on both engines.

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <dirent.h>

#include <fstream>

#include "figure.h"
#include "host/nt_hash.h"
#include "pg_server.h"
#include "sandbox/sandbox.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/store.h"

namespace {

namespace fs = std::filesystem;
namespace fleet = vpn::fleet;

constexpr int kPeople = 100000;
constexpr int kOpenSessions = 500;
constexpr int kLogins = 100;
constexpr int kBurst = 10000;
constexpr int kInFlight = 50;

// Debian's FreeRADIUS tree, the accounts of the system and the runtime directories, as on a
// server with the package installed.
bool putFreeRadius(sandbox::Sandbox& sb) {
  const fs::path dir(std::string(fleet::kRadiusDir));
  std::error_code error;
  if (!fs::is_directory(dir, error)) return false;
  for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
    const std::string path = entry.path().string();
    if (entry.is_symlink()) {
      sb.putSymlink(path, fs::read_symlink(entry.path()).string());
    } else if (entry.is_directory()) {
      sb.putDir(path, 0755);
    } else if (auto text = readWhole(path.c_str())) {
      sb.putFile(path, *text, 0640);
    }
  }
  for (const char* file : {"/etc/passwd", "/etc/group"}) {
    if (auto text = readWhole(file)) sb.putFile(file, *text, 0644);
  }
  sb.putDir("/var/lib", 0755);
  sb.putDir("/var/log/freeradius", 0755);
  sb.putDir("/run/freeradius", 0755);
  return !error;
}

// SQL for the people that bring the store to kPeople names beside the installation's: one
// transaction of many-row INSERTs (a statement per person would take longer than the figures).
std::string morePeople(int count) {
  std::string sql = "BEGIN;\n";
  for (int i = 0; i < count; i += 1000) {
    std::string values;
    for (int j = i; j < std::min(count, i + 1000); ++j) {
      const std::string name = "person" + std::to_string(1000 + j);
      values += (values.empty() ? "" : ",\n") +
                fmt::format("('{0}', 'NT-Password', ':=', '0x{1}'), "
                            "('{0}', 'Vpn-Installer-Pptp-NT-Password', ':=', "
                            "'0xFFEEDDCCBBAA99887766554433221100')",
                            name, host::ntHash("Pw-" + name));
    }
    sql += "INSERT INTO radcheck (username, attribute, op, value) VALUES\n" + values + ";\n";
  }
  return sql + "COMMIT;\n";
}

// The resident memory of a process and its children, in KiB: PostgreSQL is one process per
// connection (their shared buffers counted in each).
long treeKib(pid_t root) {
  long total = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream status("/proc/" + std::string(e->d_name) + "/status");
    long rss = 0;
    pid_t parent = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("PPid:")) parent = static_cast<pid_t>(std::atol(line.c_str() + 5));
      if (line.starts_with("VmRSS:")) rss = std::atol(line.c_str() + 6);
    }
    if (pid == root || parent == root) total += rss;
  }
  ::closedir(proc);
  return total;
}

}  // namespace

namespace {

// The figures of one engine, named for it.
struct EngineFigures {
  explicit EngineFigures(const std::string& e)
      : usersCpu{"hub -users, 100,000 people [" + e + "]: own CPU, children excluded", "ms", {}, {}},
        usersWall{"hub -users, 100,000 people [" + e + "]: wall time, the client included", "ms", {}, {}},
        idle{"FreeRADIUS with 100,000 people [" + e + "]: RSS", "MiB", {}, {}},
        open{"FreeRADIUS with 500 open sessions [" + e + "]: RSS", "MiB", {}, {}},
        database{"PostgreSQL's processes then [" + e + "]: RSS, summed", "MiB", {}, {}},
        login{"one MS-CHAP login through FreeRADIUS (loopback) [" + e + "]", "ms", {}, {}},
        burstRate{"burst of 10,000 logins, 50 in flight [" + e + "]: logins/s", "", {}, {}},
        burstAccepted{"  accepted", "", {}, {}},
        burstRefused{"  refused", "", {}, {}},
        burstLost{"  unanswered", "", {}, {}},
        mixedRate{"the burst beside 10,000 accounting records [" + e + "]: logins/s", "", {}, {}},
        mixedAccepted{"  accepted", "", {}, {}},
        mixedRefused{"  refused", "", {}, {}},
        mixedLost{"  unanswered", "", {}, {}},
        acknowledged{"  records acknowledged (of 10,000)", "", {}, {}},
        drain{"  the queue drained after the burst", "ms", {}, {}},
        stored{"  records in the store", "", {}, {}} {}
  Figure usersCpu, usersWall, idle, open, database, login, burstRate, burstAccepted, burstRefused,
      burstLost, mixedRate, mixedAccepted, mixedRefused, mixedLost, acknowledged, drain, stored;
  std::vector<Figure*> all() {
    return {&usersCpu,      &usersWall,    &idle,          &open,      &database,
            &login,         &burstRate,    &burstAccepted, &burstRefused, &burstLost,
            &mixedRate,     &mixedAccepted, &mixedRefused, &mixedLost, &acknowledged,
            &drain,         &stored};
  }
};

constexpr const char* kAnswers = "\n\nalice\nPw-l2tp-7Qz\nPsk-9xZ-kR2\n\n\nbob\nPw-pptp-3Kd\n";

// One run on one engine; false (with the reason on standard error) when it could not be made.
bool runOnce(fleet::Engine engine, EngineFigures& f, int i, const std::string& probe,
             const std::string& script, const std::string& burstScript) {
  const bool pg = engine == fleet::Engine::Postgresql;
  auto fail = [&](const std::string& what, const sandbox::RunResult& r) {
    std::fprintf(stderr, "fleet run %d [%s], %s: exit status %d\n%s%s", i,
                 std::string(fleet::driverOf(engine).dialect).c_str(), what.c_str(), r.exitStatus,
                 r.out.substr(0, 2000).c_str(), r.err.c_str());
    return false;
  };
  sandbox::Sandbox sb;
  testsupport::PgServer server;
  if (!putFreeRadius(sb)) {
    std::fprintf(stderr, "fleet figures skipped: FreeRADIUS is not installed here\n");
    return false;
  }
  if (pg) {
    if (auto why = server.start(5432, sb.netnsFd())) {
      std::fprintf(stderr, "fleet figures [postgresql] skipped: %s\n", why->c_str());
      return false;
    }
    sb.script("pg_lsclusters", "echo '15 main 5432 online postgres /var/lib/postgresql/15/main x'");
    sb.script("runuser", "shift 3; exec \"$@\" -h 127.0.0.1 -U postgres");
  } else {
    sb.putDir(std::string(fleet::kFleetDir), 0700);
    sb.putFile(std::string(fleet::kStoreSettingPath), "engine sqlite\n", 0600);
  }
  sb.realProc(true);
  sandbox::RunResult hub = sb.run({"-hub"}, kAnswers);
  if (hub.exitStatus != 0) return fail("-hub", hub);
  // 492 names from the installation (main and batch accounts of each protocol), the rest
  // people added by name with both protocols.
  sb.putFile("/tmp/people.sql", morePeople(kPeople - 492), 0600);
  sandbox::RunResult filled = sb.exec(
      {"sh", "-c",
       pg ? "psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -U postgres -d radius < /tmp/people.sql"
          : "sqlite3 " + std::string(fleet::kStorePath) + " < /tmp/people.sql"},
      600);
  if (filled.exitStatus != 0) return fail("the store", filled);
  sb.putFile("/sandbox/usage_probe.so", probe, 0755);
  sb.env("LD_PRELOAD=/sandbox/usage_probe.so");
  sb.env("VPN_USAGE_REPORT=/sandbox/usage-users");
  sb.stampExec("VPN_EXEC_STAMP");
  sandbox::RunResult users = sb.run({"-users"}, "", 300);
  auto report = sb.file("/sandbox/usage-users");
  if (users.exitStatus != 0 || !report ||
      users.out.find("账号库中的账号 (100000 个)") == std::string::npos) {
    return fail("-users", users);
  }
  auto v = parseReport(report->text);
  f.usersCpu.samples.push_back(static_cast<double>(v["cpu_us"]) / 1e3);
  f.usersWall.samples.push_back(static_cast<double>(v["wall_ns"]) / 1e6);

  auto servers = sb.file("/etc/ppp/radius/servers");
  const std::string secret =
      servers && servers->text.size() > 11 ? servers->text.substr(10, 32) : "";
  const std::string store(fleet::driverOf(engine).dialect);
  sb.real("ip");
  sb.putFile("/tmp/fleet_radius.sh", script, 0755);
  sandbox::RunResult radius =
      sb.exec({"bash", "/tmp/fleet_radius.sh", secret, store, std::to_string(kOpenSessions),
               std::to_string(kLogins)},
              300);
  auto r = parseReport(radius.out);
  if (radius.exitStatus != 0 || r["idle_kib"] <= 0 || r["open_kib"] <= 0 ||
      r["open_rows"] != kOpenSessions || r["login_us"] <= 0) {
    return fail("FreeRADIUS", radius);
  }
  f.idle.samples.push_back(static_cast<double>(r["idle_kib"]) / 1024);
  f.open.samples.push_back(static_cast<double>(r["open_kib"]) / 1024);
  f.login.samples.push_back(static_cast<double>(r["login_us"]) / 1e3);
  if (pg) f.database.samples.push_back(static_cast<double>(treeKib(server.pid())) / 1024);

  sb.putFile("/tmp/fleet_burst.sh", burstScript, 0755);
  sandbox::RunResult burst =
      sb.exec({"bash", "/tmp/fleet_burst.sh", secret, store, std::to_string(kBurst),
               std::to_string(kInFlight), std::to_string(kPeople - 492)},
              600);
  auto b = parseReport(burst.out);
  if (burst.exitStatus != 0 || b["burst_us"] <= 0 || b["mixed_us"] <= 0) {
    return fail("burst", burst);
  }
  f.burstRate.samples.push_back(static_cast<double>(b["burst_accepted"]) * 1e6 /
                                static_cast<double>(b["burst_us"]));
  f.burstAccepted.samples.push_back(static_cast<double>(b["burst_accepted"]));
  f.burstRefused.samples.push_back(static_cast<double>(b["burst_refused"]));
  f.burstLost.samples.push_back(static_cast<double>(b["burst_unanswered"]));
  f.mixedRate.samples.push_back(static_cast<double>(b["mixed_accepted"]) * 1e6 /
                                static_cast<double>(b["mixed_us"]));
  f.mixedAccepted.samples.push_back(static_cast<double>(b["mixed_accepted"]));
  f.mixedRefused.samples.push_back(static_cast<double>(b["mixed_refused"]));
  f.mixedLost.samples.push_back(static_cast<double>(b["mixed_unanswered"]));
  f.acknowledged.samples.push_back(static_cast<double>(b["mixed_acknowledged"]));
  f.drain.samples.push_back(static_cast<double>(b["mixed_drain_us"]) / 1e3);
  f.stored.samples.push_back(static_cast<double>(b["mixed_stored"]));
  return true;
}

}  // namespace

std::vector<Figure> fleetFigures(int runs) {
  EngineFigures pg("postgresql"), sqlite("sqlite");
  auto collect = [&] {
    std::vector<Figure> out;
    for (EngineFigures* e : {&pg, &sqlite}) {
      for (Figure* f : e->all()) {
        if (e == &sqlite && f == &e->database) continue;
        out.push_back(std::move(*f));
      }
    }
    return out;
  };
  auto probe = readWhole(VPN_USAGE_PROBE_PATH);
  auto script = readWhole(FLEET_RADIUS_SCRIPT);
  auto burstScript = readWhole(FLEET_BURST_SCRIPT);
  if (auto reason = sandbox::unavailableReason()) {
    std::fprintf(stderr, "fleet figures skipped: %s\n", reason->c_str());
    return collect();
  }
  if (!probe || !script || !burstScript) return collect();
  for (auto [engine, figures] : {std::pair{fleet::Engine::Postgresql, &pg},
                                 std::pair{fleet::Engine::Sqlite, &sqlite}}) {
    for (int i = 0; i < runs; ++i) {
      if (!runOnce(engine, *figures, i, *probe, *script, *burstScript)) break;
    }
  }
  return collect();
}
