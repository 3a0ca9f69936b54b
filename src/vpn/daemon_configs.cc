#include "vpn/daemon_configs.h"

#include "console/colors.h"
#include "console/output.h"
#include "host/files.h"
#include "host/probes.h"
#include "vpn/accounts/install.h"
#include "vpn/daemon_texts.h"
#include "vpn/fleet/hub.h"
#include "vpn/fleet/logins.h"
#include "vpn/fleet/limits_timer.h"
#include "vpn/fleet/renewal.h"
#include "vpn/fleet/promotion.h"
#include "vpn/fleet/member.h"
#include "vpn/fleet/standby_join.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/store_client.h"
#include "vpn/ikev2/texts.h"
#include "vpn/installation.h"
#include "vpn/one_device_hook.h"
#include "vpn/random_string.h"

namespace vpn {

Accounts writeDaemonConfigs(const InstallAnswers& answers, const Ikev2Plan& ikev2,
                            const DnsServers& dns, const fleet::Place& place,
                            console::ConfigWrites& writes) {
  // The accounts people already use are read first, so that rewriting the files keeps them. A
  // file that exists but cannot be read is not replaced: that would lose every account in it.
  const ClientRanges before = installedRanges();
  auto chap = host::readFile(kChapSecretsPath, host::Missing::Empty);
  auto secrets = host::readFile(kIpsecSecretsPath, host::Missing::Empty);
  // A member's people are the hub's: its files hold none.
  Accounts accounts = Accounts::read(place.member ? "" : chap.valueOr(""),
                                     place.member ? "" : secrets.valueOr(""));
  const auto replaced =
      place.member ? std::vector<ReplacedMainPassword>()
                   : applyInstallation(accounts, answers, before,
                                       [] { return randString(kAccountSecretLength); });
  for (const ReplacedMainPassword& r : replaced) {
    console::print(
        "{} {} 主账号 {} 的密码改为本次输入的密码: {} 中原来的密码 (例如用 -passwd 生成的) "
        "不再有效\n",
        console::noticePrefix, protocolName(r.protocol), r.name, kChapSecretsPath);
  }

  // Whoever the installation keeps has a login, in the files or in the store.
  const Accounts kept = accounts;
  if (place.standby()) {
    fleet::setUpStandby(*place.member, ikev2.enabled, writes);
  } else if (place.member) {
    fleet::setUpMember(*place.member, ikev2.enabled, writes);
  }
  if (place.hub) {
    const fleet::RadiusLogins own = fleet::hubLogins();
    fleet::setUpRadius(own, place.askedStore, writes);
    // The daemons ask the store from now on: accounts it did not take could not log in, and
    // the run must not look like a success.
    if (!fleet::moveIntoStore(accounts, answers,
                              place.storeImported ? fleet::MainPasswords::Kept
                                                  : fleet::MainPasswords::Typed)) {
      writes.recordFailure(std::string(fleet::kStoreSettingPath), "账号没有移入账号库");
    }
    fleet::recordMainAccounts(answers, writes);
    fleet::writeLoginFiles(own, ikev2.enabled, std::nullopt, writes);
    fleet::setUpRenewal(writes);
    fleet::setUpLimitsTimer(writes);
    fleet::setUpFence(writes);
  }

  // Files replaced whole: a daemon restarted after a crash or a full disk finds the old file
  // rather than half of the new one. A secrets file left readable by an earlier tool is
  // tightened, and new secrets are never readable by others, not even while being written.
  auto config = [&](const std::string& path, const std::string& text) {
    writes.replace(path, text, 0644);
  };
  auto secret = [&](const std::string& path, const host::Result<std::string>& old,
                    const std::string& text) {
    if (old.failed() && host::fileExists(path)) {
      writes.recordFailure(path, old.error());
      return;
    }
    writes.replace(path, text, 0600, host::ExistingMode::Forced);
  };
  config(kIpsecConfPath,
         ipsecConf(answers) + (ikev2.enabled ? ikev2Conn(ikev2, dns) : std::string()));
  secret(kIpsecSecretsPath, secrets,
         accounts.ipsecSecretsText(secretsPlan(ikev2, answers.l2tpPSK)));
  // A directory that cannot be made shows in the errors of the files below it.
  host::bestEffort(host::makeDirs("/etc/xl2tpd", 0755));
  config(kXl2tpdConfPath, xl2tpdConf(answers));
  host::bestEffort(host::makeDirs("/etc/ppp", 0755));
  config(kOptionsXl2tpdPath, optionsXl2tpd(dns) + (place.inFleet() ? fleet::l2tpRadiusOptions() : ""));
  config(kPptpdConfPath, pptpdConf(answers));
  config(kPptpdOptionsPath, pptpdOptions(dns) + (place.inFleet() ? fleet::pptpRadiusOptions() : ""));
  secret(kChapSecretsPath, chap, accounts.chapSecretsText());
  host::bestEffort(host::makeDirs("/etc/ppp/ip-pre-up.d", 0755));
  writes.replace(kOneDeviceHookPath, oneDeviceHook({answers.l2tpRange, answers.pptpRange}), 0755,
                 host::ExistingMode::Forced);
  return kept;
}

}  // namespace vpn
