#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fresh_files.h"
#include "isolated_run.h"
#include "vpn/ikev2/plan.h"
#include "vpn/install_answers.h"

namespace systemtest {

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Answers as an operator who pressed Enter everywhere might get them.
vpn::InstallAnswers defaultAnswers();

// Writes a file and any missing directory above it; a failure fails the test.
void put(const std::string& path, const std::string& text, mode_t mode);

// A client's IKEv2 connection `conn` (10.10.10.5) to the server (10.10.10.1) as `user` with
// EAP-MSCHAPv2, the server proven by its certificate as `serverId`; only the outside host's
// network goes through it, and one try only.
std::string ikev2ClientConn(const std::string& conn, const std::string& user,
                            const std::string& serverId);

// Secrets for the batch accounts, each its own: "Bs1", "Bs2", ...
vpn::BatchSecrets batchSecrets();

// Writes the daemon files as the installer builds them under root/etc, with the
// installer's modes, for the scripts to copy over a private /etc; with an IKEv2 pool,
// strongSwan's files also hold the IKEv2 connection and secrets.
void writeDaemonFiles(const std::string& root, const vpn::InstallAnswers& a,
                      const vpn::Ikev2Plan& ikev2 = {});

// Runs scripts/<script> ROOT WORK EXTRA... isolated (isolated_run.h): ROOT holds the daemon
// files built from a, WORK is the script's own directory; both go afterwards.
IsolatedRun runOverDaemonFiles(const std::string& script, const vpn::InstallAnswers& a,
                               const std::vector<std::string>& extra = {},
                               std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace systemtest
