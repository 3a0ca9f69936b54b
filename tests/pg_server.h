#pragma once

// A throw-away PostgreSQL server from this machine's packages, for tests that give the store's
// SQL to the real engine: a fresh cluster in a temporary directory, its superuser "postgres"
// trusted on its own socket and from 127.0.0.1, every other role by password (SCRAM) over TCP
// as on Debian. Started as an unprivileged user (PostgreSQL refuses root), optionally inside a
// network namespace (a sandbox's), and stopped with the object.

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/process.h"

namespace testsupport {

class PgServer {
 public:
  // Why it cannot run here; nullopt once it runs on 127.0.0.1:`port` (in `netnsFd`'s
  // namespace when that is not -1).
  std::optional<std::string> start(int port, int netnsFd = -1) {
    port_ = port;
    bin_ = newestBin();
    if (bin_.empty()) return "PostgreSQL's server is not installed here";
    char pattern[] = "/tmp/vpn-pg-test-XXXXXX";
    if (!::mkdtemp(pattern)) return "mkdtemp failed";
    dir_ = pattern;
    const uid_t uid = ::geteuid() == 0 ? 65534 : ::geteuid();
    const gid_t gid = ::geteuid() == 0 ? 65534 : ::getegid();
    if (::chown(dir_.c_str(), uid, gid) != 0) return "cannot give the directory to nobody";
    const std::string data = dir_ + "/data";
    if (int rc = runAs(uid, gid, -1,
                       {bin_ + "/initdb", "-D", data, "-U", "postgres", "-E", "UTF8", "--locale=C",
                        "--no-sync", "-A", "trust"});
        rc != 0) {
      return "initdb failed (" + std::to_string(rc) + ")";
    }
    std::ofstream(data + "/pg_hba.conf")
        << "local all all trust\n"
           "host all postgres 127.0.0.1/32 trust\n"
           "host all all 127.0.0.1/32 scram-sha-256\n";
    server_ = spawnAs(uid, gid, netnsFd,
                      {bin_ + "/postgres", "-D", data, "-k", dir_, "-p", std::to_string(port),
                       "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c",
                       "max_connections=60"});
    if (server_ <= 0) return "postgres did not start";
    const std::string socket = dir_ + "/.s.PGSQL." + std::to_string(port);
    for (int i = 0; i < 200; ++i) {
      if (::access(socket.c_str(), F_OK) == 0 && superuser("SELECT 1;").has_value()) {
        return std::nullopt;
      }
      if (::waitpid(server_, nullptr, WNOHANG) == server_) {
        server_ = 0;
        return "postgres ended at start";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "postgres did not answer";
  }

  ~PgServer() {
    if (server_ > 0) {
      ::kill(server_, SIGINT);  // fast shutdown
      ::waitpid(server_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // What the superuser's psql printed for `sql` (unaligned, no headers), nullopt on failure.
  std::optional<std::string> superuser(const std::string& sql, const std::string& db = "postgres") {
    const std::string input = dir_ + "/input.sql";
    std::ofstream(input) << sql;
    host::ProcessSpec spec{bin_ + "/psql",
                           {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", dir_, "-p",
                            std::to_string(port_), "-U", "postgres", "-d", db},
                           host::Output::Capture,
                           {"PGOPTIONS=-c client_min_messages=warning"},
                           std::chrono::seconds(60)};
    spec.input = input;
    host::ProcessResult r = host::runProcess(spec);
    if (!r.succeeded()) {
      lastError_ = r.captured;
      return std::nullopt;
    }
    return r.captured;
  }
  const std::string& lastError() const { return lastError_; }
  const std::string& bin() const { return bin_; }
  int port() const { return port_; }
  pid_t pid() const { return server_; }

  // A port on loopback that nothing listens on now.
  static int freePort() {
    for (int port = 25432 + static_cast<int>(::getpid() % 2000);; ++port) {
      if (!listening(port)) return port;
    }
  }

 private:
  static std::string newestBin() {
    glob_t g{};
    std::string best;
    if (::glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &g) == 0) {
      for (size_t i = 0; i < g.gl_pathc; ++i) {
        std::string p = g.gl_pathv[i];
        p = p.substr(0, p.rfind('/'));
        if (best.empty() || p.size() > best.size() || (p.size() == best.size() && p > best)) best = p;
      }
    }
    ::globfree(&g);
    return best;
  }

  static bool listening(int port) {
    std::ifstream tcp("/proc/net/tcp");
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    std::string line;
    while (std::getline(tcp, line)) {
      if (line.find(hex) != std::string::npos) return true;
    }
    return false;
  }

  static pid_t spawnAs(uid_t uid, gid_t gid, int netnsFd, const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (netnsFd >= 0 && ::setns(netnsFd, CLONE_NEWNET) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(126);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }

  static int runAs(uid_t uid, gid_t gid, int netnsFd, const std::vector<std::string>& argv) {
    const pid_t pid = spawnAs(uid, gid, netnsFd, argv);
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string bin_, dir_, lastError_;
  int port_ = 0;
  pid_t server_ = 0;
};

}  // namespace testsupport
