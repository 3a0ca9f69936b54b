#include "vpn/fleet/renewal.h"

#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "console/colors.h"
#include "console/output.h"
#include "host/command.h"
#include "host/files.h"
#include "host/temp_file.h"
#include "host/x509.h"
#include "vpn/fleet/members_file.h"
#include "vpn/fleet/link_texts.h"
#include "vpn/fleet/member.h"
#include "vpn/fleet/renewal_file.h"
#include "vpn/fleet/revocation.h"
#include "vpn/fleet/settings.h"
#include "vpn/ikev2/certificates.h"
#include "vpn/ikev2/files.h"
#include "vpn/installation.h"

namespace vpn::fleet {
namespace {

// The hub's requests come in a few hundred bytes; anything much larger is none of them.
constexpr size_t kRenewalLimit = 64 * 1024;

std::string unitPath(std::string_view suffix) {
  return fmt::format("/etc/systemd/system/{}.{}", kRenewalUnit, suffix);
}

std::string day(time_t t) {
  char out[16];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
  return out;
}

}  // namespace

void setUpRenewal(console::ConfigWrites& writes) {
  keepProgramCopy(writes);
  writes.replace(unitPath("service"), renewalServiceUnit(kProgramCopyPath), 0644);
  writes.replace(unitPath("timer"), renewalTimerUnit(), 0644);
  host::bestEffort(host::runCommand("systemctl", {"daemon-reload"}));
  host::bestEffort(
      host::runCommand("systemctl", {"enable", "--now", std::string(kRenewalUnit) + ".timer"}));
}

int renewMemberCertificates() {
  const std::vector<Member> members = readMembers();
  const auto ca = keptAuthority();
  bool ok = true;
  for (const Member& m : members) {
    if (m.ikev2Name.empty()) continue;
    if (!ca) {
      console::print("{} 集群中心没有可用的 IKEv2 CA 私钥，不能为成员 {} 续期证书\n",
                     console::errorPrefix, m.name);
      ok = false;
      continue;
    }
    const time_t now = std::time(nullptr);
    auto issued = issueMemberCredentials(*ca, m.ikev2Name, now);
    // The key travels in a file of our own, never on a command line.
    auto file = host::TempFile::create("/tmp/vpn-installer-renewal-XXXXXX");
    host::Status written = issued.failed() ? host::Status::failure(issued.error())
                           : file.failed() ? host::Status::failure(file.error())
                                           : host::writeFile(file->path(),
                                                             renewalText({m.name,
                                                                          issued->serverCertPem,
                                                                          issued->serverKeyPem}),
                                                             0600);
    if (written.failed()) {
      console::print("{} 无法为成员 {} 签发证书: {}\n", console::errorPrefix, m.name,
                     written.error());
      ok = false;
      continue;
    }
    if (askMember(m, "cert", "更新 IKEv2 证书", file->path())) {
      console::print("{} 成员 {} 的 IKEv2 证书已续期至 {}\n", console::infoPrefix, m.name,
                     day(now + (kIkev2MemberDays - kIkev2BackdateDays) * 24 * 3600));
    } else {
      ok = false;
    }
  }
  return ok ? 0 : 1;
}

int installRenewedCertificate(const Place& here) {
  const auto& joined = here.member;
  if (!joined) console::fatal("本服务器不是集群成员");
  // The hub's ssh hands the text on standard input.
  auto text = host::readFile("/dev/stdin");
  if (text.failed() || text->size() > kRenewalLimit) console::fatal("没有收到集群中心的证书");
  auto renewed = parseRenewal(*text);
  if (renewed.failed()) console::fatal("集群中心的证书不能使用: " + renewed.error());
  if (auto problem = renewalProblem(*renewed, *joined, std::time(nullptr)); !problem.empty()) {
    console::fatal("集群中心的证书不能使用: " + problem + "; 原来的证书没有改变");
  }
  JoinFile next = *joined;
  next.ikev2CertPem = renewed->certPem;
  next.ikev2KeyPem = renewed->keyPem;
  console::ConfigWrites writes;
  // The join file first: an installation run that follows writes the new certificate, should
  // the server's files below not be written now.
  writes.replace(std::string(kJoinedPath), joinFileText(next), 0600, host::ExistingMode::Forced);
  if (writes.complete()) {
    installMemberIkev2Files({next.ikev2CaPem, next.ikev2CertPem, next.ikev2KeyPem}, writes);
  }
  if (!writes.complete()) {
    console::configurationIncomplete(writes.unwritten());
    return 1;
  }
  // charon takes the key with the secrets and the certificate with the connections; neither
  // ends an SA it holds.
  // Their chatter ("Reloading strongSwan IPsec configuration...") would reach the hub's journal.
  if (host::runCommandOutput("ipsec", {"rereadsecrets"}).failed() ||
      host::runCommandOutput("ipsec", {"reload"}).failed()) {
    console::print("{} 新证书已写入，但 strongSwan 没有重新读取: 请执行 ipsec rereadsecrets 和 "
                   "ipsec reload\n",
                   console::errorPrefix);
    return 1;
  }
  auto cert = host::parseCertificatePem(next.ikev2CertPem);
  console::print("{} 已换用集群中心续期的 IKEv2 证书，有效至 {}\n", console::infoPrefix,
                 day(cert.failed() ? 0 : host::notAfter(*cert).valueOr(0)));
  return 0;
}

}  // namespace vpn::fleet
