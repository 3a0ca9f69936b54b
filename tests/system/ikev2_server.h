#pragma once

// An IKEv2 server's files as the installation leaves them, for the tests that log in to the
// real charon.
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "generated_etc.h"
#include "host/files.h"
#include "vpn/accounts/accounts.h"
#include "vpn/accounts/changes.h"
#include "vpn/ikev2/certificates.h"
#include "vpn/ikev2/plan.h"

namespace systemtest {

inline std::string clientSecrets(const std::vector<std::pair<std::string, std::string>>& logins) {
  std::string out;
  for (const auto& [user, password] : logins) out += vpn::eapSecretsLine(user, password) + "\n";
  return out;
}

// An IKEv2 server's files as the installation leaves them under ROOT/etc, its certificates
// included, with people added by name as -adduser adds them.
struct Ikev2Server {
  vpn::InstallAnswers answers = defaultAnswers();
  vpn::Ikev2Plan plan = vpn::Ikev2Plan::on("10.10.20", answers.serverIP);
  std::string caCertPem;
  vpn::Accounts accounts;
  std::map<std::string, vpn::Person> people;
  int drawn = 0;

  std::string fresh() { return "Fresh" + std::to_string(++drawn) + "xyz"; }
  vpn::SecretsPlan secrets() const { return vpn::secretsPlan(plan, std::nullopt); }

  // Fails the test when something cannot be made or written.
  void write(const std::string& root, const std::vector<std::string>& names) {
    const std::string etc = root + "/etc";
    auto made = vpn::makeIkev2Credentials(answers.serverIP, answers.serverIP, std::time(nullptr));
    ASSERT_FALSE(made.failed()) << made.error();
    caCertPem = made->caCertPem;
    writeDaemonFiles(root, answers, plan);
    put(etc + "/ipsec.d/certs/vpn-server.crt", made->serverCertPem, 0644);
    put(etc + "/ipsec.d/private/vpn-server.key", made->serverKeyPem, 0600);
    put(etc + "/ipsec.d/cacerts/vpn-ca.crt", made->caCertPem, 0644);
    accounts = vpn::Accounts::read(*host::readFile(etc + "/ppp/chap-secrets"),
                                   *host::readFile(etc + "/ipsec.secrets"));
    for (const std::string& name : names) {
      auto added = vpn::addPerson(accounts, {answers.l2tpRange, answers.pptpRange}, name,
                                  [this] { return fresh(); });
      ASSERT_FALSE(added.failed()) << added.error();
      people[name] = *added;
    }
    put(etc + "/ppp/chap-secrets", accounts.chapSecretsText(), 0600);
    put(etc + "/ipsec.secrets", accounts.ipsecSecretsText(secrets()), 0600);
  }
};

// A client connection that logs in as `user` with `ikeId` as its IKE identity, so that each is
// an IKE SA of its own.
inline std::string clientConnAs(const std::string& conn, const std::string& ikeId,
                                const std::string& user, const std::string& serverId) {
  std::string text = ikev2ClientConn(conn, user, serverId);
  const std::string left = "    left=10.10.10.5\n";
  return text.insert(text.find(left) + left.size(), "    leftid=" + ikeId + "\n");
}

}  // namespace systemtest
