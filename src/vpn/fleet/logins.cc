/*
 * Writes the texts of login_texts to where pppd and charon read them, and hands out the option
 * lines that lead pppd there. Files and options share kPppRadiusDir and the two daemon names, so
 * each daemon's options name a file that writeLoginFiles makes. Both need to be in place before a
 * login can work.
 */
#include "vpn/fleet/logins.h"

#include <fmt/format.h>

#include "host/files.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {
namespace {

constexpr const char* kCharonRadiusPath = "/etc/strongswan.d/vpn-installer-radius.conf";

std::string pppRadiusPath(std::string_view name) {
  return fmt::format("{}/{}", kPppRadiusDir, name);
}

}  // namespace

std::string loginServersPath() {
  return pppRadiusPath("servers");
}

void writeLoginFiles(const RadiusLogins& logins, bool ikev2,
                     const std::optional<DisconnectListener>& dae, console::ConfigWrites& writes) {
  const std::string dir(kPppRadiusDir);
  host::bestEffort(host::makeDirs(dir, 0755));
  for (std::string_view nas : {kL2tpNas, kPptpNas}) {
    writes.replace(pppRadiusPath(pppRadiusConfName(nas)), pppRadiusConf(logins, dir, nas), 0644);
  }
  // One file for both daemons, before each had its own.
  host::bestEffort(host::removeFile(pppRadiusPath("radiusclient.conf")));
  writes.replace(pppRadiusPath("servers"), pppRadiusServers(logins), 0600,
                 host::ExistingMode::Forced);
  writes.replace(pppRadiusPath("dictionary"), pppRadiusDictionary(), 0644);
  // These two stay empty; they exist because pppRadiusConf names them.
  writes.replace(pppRadiusPath("port-id-map"), "", 0644);
  writes.replace(pppRadiusPath("issue"), "", 0644);
  // Without IKEv2, charon's file is neither written nor removed.
  if (ikev2) {
    host::bestEffort(host::makeDirs("/etc/strongswan.d", 0755));
    writes.replace(kCharonRadiusPath, charonRadiusConf(logins, dae), 0600, host::ExistingMode::Forced);
  }
}

std::string l2tpRadiusOptions() {
  return pppRadiusOptions(kPppRadiusDir, kL2tpNas);
}

std::string pptpRadiusOptions() {
  return pppRadiusOptions(kPppRadiusDir, kPptpNas);
}

}  // namespace vpn::fleet
