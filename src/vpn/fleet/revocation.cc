/*
 * Carries the hub's requests to the members over SSH and prepares both ends for them. The hub
 * makes its key once; a member keeps a copy of the program and adds the hub's key to root's
 * authorized keys. From then on askMember runs ssh with one request, and a failure is printed and
 * returned rather than ending the process.
 */
#include "vpn/fleet/revocation.h"

#include <fmt/format.h>

#include "console/colors.h"
#include "console/output.h"
#include "host/command.h"
#include "host/files.h"
#include "host/probes.h"
#include "host/process.h"
#include "host/text.h"
#include "vpn/fleet/link.h"
#include "vpn/fleet/link_texts.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {

std::string hubSshPublicKey() {
  const std::string key(kHubSshKeyPath);
  // An existing key is kept, since members that already accept it would refuse a new one.
  if (!host::fileExists(key)) {
    host::bestEffort(host::makeDirs(std::string(kFleetDir), 0700));
    auto made = host::runCommandOutput(
        "ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", std::string(kHubSshKeyComment),
                       "-f", key});
    if (made.failed()) console::fatal("无法生成集群中心的 SSH 密钥: " + made.error());
  }
  const std::string pub = host::readFile(std::string(kHubSshPublicKeyPath)).valueOr("");
  const auto words = host::words(pub);
  if (words.size() < 2) console::fatal("无法读取集群中心的 SSH 公钥 " + std::string(kHubSshPublicKeyPath));
  // Only the key type and the key itself are returned; the trailing comment is dropped.
  return std::string(words[0]) + " " + std::string(words[1]);
}

// BatchMode makes ssh fail instead of waiting for a typed password. ConnectTimeout bounds the
// connecting alone, `limit` the whole run.
bool askMember(const Member& m, const std::string& request, const std::string& what,
               const std::string& inputFile, std::chrono::seconds limit) {
  // The host key adds nothing to WireGuard's: only this member's key can hold its address.
  host::ProcessSpec spec{
      "ssh",
      {"-i", std::string(kHubSshKeyPath), "-o", "BatchMode=yes", "-o",
       "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
       "ConnectTimeout=5", "-o", "LogLevel=ERROR", "root@" + m.address, request},
      host::Output::Capture,
      {},
      limit};
  if (!inputFile.empty()) spec.input = inputFile;
  host::ProcessResult r = host::runProcess(spec);
  const std::string said(host::trimSpace(r.captured));
  if (!r.succeeded()) {
    console::print("{} 警告: 未能请成员 {} {}: {}\n", console::noticePrefix, m.name, what,
                   host::describeFailure(spec, r) + (said.empty() ? "" : ": " + said));
    return false;
  }
  for (std::string_view line : host::lines(said)) console::print("成员 {}: {}\n", m.name, line);
  return true;
}

bool endSessionsOnMembers(const std::string& name) {
  bool ok = true;
  for (const Member& m : readMembers()) {
    // askMember stands left of && so that it runs even when ok is already false: one unreachable
    // member must not keep the rest from being asked.
    ok = askMember(m, "end " + name, "断开 " + name + " 的会话") && ok;
  }
  return ok;
}

void keepProgramCopy(console::ConfigWrites& writes) {
  const std::string program(kProgramCopyPath);
  // This link opens the running executable even if its file has since been renamed or deleted.
  auto self = host::readFile("/proc/self/exe");
  if (self.failed()) {
    writes.recordFailure(program, self.error());
  } else {
    host::bestEffort(host::makeDirs(std::string(kProgramCopyDir), 0755));
    writes.replace(program, *self, 0755, host::ExistingMode::Forced);
  }
}

void acceptHubCommand(const JoinFile& j, console::ConfigWrites& writes) {
  keepProgramCopy(writes);
  const std::string keys = "/root/.ssh/authorized_keys";
  host::bestEffort(host::makeDirs("/root/.ssh", 0700));
  auto before = host::readFile(keys, host::Missing::Empty);
  // A missing file counts as empty, but any other read failure stops here: writing without the old
  // text would lose the keys already accepted.
  if (before.failed()) {
    writes.recordFailure(keys, before.error());
    return;
  }
  writes.replace(keys, withHubKeyLine(*before, hubKeyLine(j)), 0600);
}

}  // namespace vpn::fleet
