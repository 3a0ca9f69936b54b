// The fleet's hub, made with -hub in the test sandbox over this machine's FreeRADIUS files and
// real SQLite: -users with 1,000 people in the store, probed as the other commands are; and
// FreeRADIUS itself started there over the same files, for its memory with those people and
// with 500 sessions open in its accounting, and the time of one MS-CHAP login through it; and a
// burst of 10,000 logins, 50 in flight, as every member's devices come back at once, alone and
// with accounting records beside them.

#include <filesystem>
#include <string>
#include <vector>

#include "figure.h"
#include "host/nt_hash.h"
#include "sandbox/sandbox.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/store.h"

namespace {

namespace fs = std::filesystem;
namespace fleet = vpn::fleet;

constexpr int kPeople = 1000;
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

// SQL for the people that bring the store to kPeople names beside the installation's.
std::string morePeople(int count) {
  std::vector<fleet::StoreLogin> logins;
  for (int i = 0; i < count; ++i) {
    const std::string name = "person" + std::to_string(1000 + i);
    logins.push_back({name, vpn::Protocol::L2tp, host::ntHash("Pw-" + name)});
    logins.push_back({name, vpn::Protocol::Pptp, "FFEEDDCCBBAA99887766554433221100"});
  }
  return fleet::putLoginsSql(logins);
}

}  // namespace

std::vector<Figure> fleetFigures(int runs) {
  Figure usersCpu{"hub -users, 1,000 people: own CPU, children excluded", "ms", 5, {}};
  Figure usersWall{"hub -users, 1,000 people: wall time, sqlite3 included", "ms", {}, {}};
  Figure idle{"FreeRADIUS with 1,000 people: RSS", "MiB", {}, {}};
  Figure open{"FreeRADIUS with 500 open sessions: RSS", "MiB", {}, {}};
  Figure login{"one MS-CHAP login through FreeRADIUS (loopback)", "ms", {}, {}};
  Figure burstRate{"burst of 10,000 logins, 50 in flight: logins/s", "", {}, {}};
  Figure burstAccepted{"  accepted", "", {}, {}};
  Figure burstRefused{"  refused", "", {}, {}};
  Figure burstLost{"  unanswered", "", {}, {}};
  Figure mixedRate{"the burst beside 10,000 accounting records: logins/s", "", {}, {}};
  Figure mixedAccepted{"  accepted", "", {}, {}};
  Figure mixedRefused{"  refused", "", {}, {}};
  Figure mixedLost{"  unanswered", "", {}, {}};
  Figure acknowledged{"  records acknowledged (of 10,000)", "", {}, {}};
  Figure stored{"  records in the store", "", {}, {}};
  std::vector<Figure*> all = {&usersCpu,      &usersWall,    &idle,          &open,
                              &login,         &burstRate,    &burstAccepted, &burstRefused,
                              &burstLost,     &mixedRate,    &mixedAccepted, &mixedRefused,
                              &mixedLost,     &acknowledged, &stored};
  auto collect = [&] {
    std::vector<Figure> out;
    for (Figure* f : all) out.push_back(std::move(*f));
    return out;
  };

  auto probe = readWhole(VPN_USAGE_PROBE_PATH);
  auto script = readWhole(FLEET_RADIUS_SCRIPT);
  auto burstScript = readWhole(FLEET_BURST_SCRIPT);
  if (auto reason = sandbox::unavailableReason()) {
    std::fprintf(stderr, "fleet figures skipped: %s\n", reason->c_str());
    return collect();
  }
  for (int i = 0; i < runs && probe && script && burstScript; ++i) {
    sandbox::Sandbox sb;
    if (!putFreeRadius(sb)) {
      std::fprintf(stderr, "fleet figures skipped: FreeRADIUS is not installed here\n");
      break;
    }
    sb.realProc(true);
    sandbox::RunResult hub =
        sb.run({"-hub"}, "\n\nalice\nPw-l2tp-7Qz\nPsk-9xZ-kR2\n\n\nbob\nPw-pptp-3Kd\n");
    if (hub.exitStatus != 0) {
      std::fprintf(stderr, "fleet run %d, -hub: exit status %d\n%s%s", i, hub.exitStatus,
                   hub.out.c_str(), hub.err.c_str());
      break;
    }
    // 492 names from the installation (main and batch accounts of each protocol), the rest
    // people added by name with both protocols.
    sb.putFile("/tmp/people.sql", morePeople(kPeople - 492), 0600);
    sandbox::RunResult filled =
        sb.exec({"sh", "-c", "sqlite3 " + std::string(fleet::kStorePath) + " < /tmp/people.sql"});
    if (filled.exitStatus != 0) {
      std::fprintf(stderr, "fleet run %d: the store: %s\n", i, filled.out.c_str());
      break;
    }
    sb.putFile("/sandbox/usage_probe.so", *probe, 0755);
    sb.env("LD_PRELOAD=/sandbox/usage_probe.so");
    sb.env("VPN_USAGE_REPORT=/sandbox/usage-users");
    sb.stampExec("VPN_EXEC_STAMP");
    sandbox::RunResult users = sb.run({"-users"});
    auto report = sb.file("/sandbox/usage-users");
    if (users.exitStatus != 0 || !report ||
        users.out.find("账号库中的账号 (1000 个)") == std::string::npos) {
      std::fprintf(stderr, "fleet run %d, -users: exit status %d\n%s%s", i, users.exitStatus,
                   users.out.substr(0, 400).c_str(), users.err.c_str());
      break;
    }
    auto v = parseReport(report->text);
    usersCpu.samples.push_back(static_cast<double>(v["cpu_us"]) / 1e3);
    usersWall.samples.push_back(static_cast<double>(v["wall_ns"]) / 1e6);

    auto servers = sb.file("/etc/ppp/radius/servers");
    const std::string secret =
        servers && servers->text.size() > 11 ? servers->text.substr(10, 32) : "";
    sb.real("ip");
    sb.putFile("/tmp/fleet_radius.sh", *script, 0755);
    sandbox::RunResult radius =
        sb.exec({"bash", "/tmp/fleet_radius.sh", secret, std::string(fleet::kStorePath),
                 std::to_string(kOpenSessions), std::to_string(kLogins)},
                300);
    auto r = parseReport(radius.out);
    if (radius.exitStatus != 0 || r["idle_kib"] <= 0 || r["open_kib"] <= 0 ||
        r["open_rows"] != kOpenSessions || r["login_us"] <= 0) {
      std::fprintf(stderr, "fleet run %d, FreeRADIUS: exit status %d\n%s", i, radius.exitStatus,
                   radius.out.c_str());
      break;
    }
    idle.samples.push_back(static_cast<double>(r["idle_kib"]) / 1024);
    open.samples.push_back(static_cast<double>(r["open_kib"]) / 1024);
    login.samples.push_back(static_cast<double>(r["login_us"]) / 1e3);

    sb.putFile("/tmp/fleet_burst.sh", *burstScript, 0755);
    sandbox::RunResult burst = sb.exec(
        {"bash", "/tmp/fleet_burst.sh", secret, std::string(fleet::kStorePath),
         std::to_string(kBurst), std::to_string(kInFlight), std::to_string(kPeople - 492)},
        600);
    auto b = parseReport(burst.out);
    if (burst.exitStatus != 0 || b["burst_us"] <= 0 || b["mixed_us"] <= 0) {
      std::fprintf(stderr, "fleet run %d, burst: exit status %d\n%s", i, burst.exitStatus,
                   burst.out.c_str());
      break;
    }
    burstRate.samples.push_back(static_cast<double>(b["burst_accepted"]) * 1e6 /
                                static_cast<double>(b["burst_us"]));
    burstAccepted.samples.push_back(static_cast<double>(b["burst_accepted"]));
    burstRefused.samples.push_back(static_cast<double>(b["burst_refused"]));
    burstLost.samples.push_back(static_cast<double>(b["burst_unanswered"]));
    mixedRate.samples.push_back(static_cast<double>(b["mixed_accepted"]) * 1e6 /
                                static_cast<double>(b["mixed_us"]));
    mixedAccepted.samples.push_back(static_cast<double>(b["mixed_accepted"]));
    mixedRefused.samples.push_back(static_cast<double>(b["mixed_refused"]));
    mixedLost.samples.push_back(static_cast<double>(b["mixed_unanswered"]));
    acknowledged.samples.push_back(static_cast<double>(b["mixed_acknowledged"]));
    stored.samples.push_back(static_cast<double>(b["mixed_stored"]));
  }
  return collect();
}
