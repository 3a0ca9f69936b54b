#include "vpn/fleet/store_client.h"

#include "console/output.h"
#include "host/command.h"
#include "host/files.h"
#include "host/probes.h"
#include "host/process.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {

host::Result<std::string> runStore(const StoreSetting& store, const std::string& sql) {
  host::ProcessSpec spec{std::string(store.driver().client), {}, host::Output::Capture, {},
                         host::kQueryLimit};
  if (store.engine == Engine::Sqlite) {
    // FreeRADIUS writes the store too: wait for its lock, as it waits for ours.
    spec.args = {"-bail", "-cmd", ".timeout 5000", store.file};
  } else {
    // Unaligned rows without headers, "|" between values; stop at the first error (the
    // transaction is then not committed); never ask for a password (standard input is the
    // SQL). The password goes in the client's environment, which only root can read; the
    // server's notices stay out of the output.
    spec.args = {"-X", "-q", "-w", "-A", "-t", "-F", "|", "-v", "ON_ERROR_STOP=1",
                 "-d", store.conninfo};
    spec.extraEnv = {"PGOPTIONS=-c client_min_messages=warning", "PGCONNECT_TIMEOUT=10"};
    if (!store.password.empty()) spec.extraEnv.push_back("PGPASSWORD=" + store.password);
  }
  return host::runWithInput(std::move(spec), sql);
}

StoreSetting hubStore() {
  const std::string path(kStoreSettingPath);
  if (!host::fileExists(path)) return sqliteStore();
  auto text = host::readFile(path);
  auto setting =
      text.failed() ? host::Result<StoreSetting>::failure(text.error()) : parseStoreSetting(*text);
  if (setting.failed()) console::fatal("无法读取集群中心的账号库设置 " + path + ": " + setting.error());
  return std::move(setting).value();
}

}  // namespace vpn::fleet
