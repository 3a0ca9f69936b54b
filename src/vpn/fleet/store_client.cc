#include "vpn/fleet/store_client.h"

#include "host/command.h"
#include "host/files.h"
#include "host/process.h"
#include "host/temp_file.h"
#include "host/text.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {

host::Result<std::string> runStore(const std::string& sql) {
  auto file = host::TempFile::create("/tmp/vpn-installer-sql-XXXXXX");
  if (file.failed()) return host::Result<std::string>::failure(file.error());
  if (auto written = host::writeFile(file->path(), sql, 0600); written.failed()) {
    return host::Result<std::string>::failure(written.error());
  }
  host::ProcessSpec spec{
      std::string(kSqlite.client),
      // FreeRADIUS writes the store too: wait for its lock, as it waits for ours.
      {"-bail", "-cmd", ".timeout 5000", std::string(kStorePath)},
      host::Output::Capture,
      {},
      host::kQueryLimit};
  spec.input = file->path();
  host::ProcessResult r = host::runProcess(spec);
  if (r.succeeded()) return std::move(r.captured);
  const std::string said(host::trimSpace(r.captured));
  return host::Result<std::string>::failure(host::describeFailure(spec, r) +
                                            (said.empty() ? "" : ": " + said));
}

}  // namespace vpn::fleet
