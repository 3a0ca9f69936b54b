#include "vpn/fleet/place.h"

#include <fmt/format.h>

#include "console/output.h"
#include "host/files.h"
#include "host/probes.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {

Place placeOnDisk() {
  Place p;
  p.hub = host::fileExists(fmt::format("{}/sites-enabled/vpn-installer", kRadiusDir));
  const std::string path(kJoinedPath);
  if (host::fileExists(path)) {
    auto text = host::readFile(path);
    auto j = text.failed() ? host::Result<JoinFile>::failure(text.error()) : parseJoinFile(*text);
    if (j.failed()) console::fatal("无法读取本服务器的集群加入信息 " + path + ": " + j.error());
    p.member = std::move(j).value();
  }
  // The standby's FreeRADIUS has the hub's site too: it is the hub once promoted, not before.
  if (p.standby()) p.hub = false;
  return p;
}

Place askedPlace(Place now, bool hub, const std::optional<JoinFile>& join, bool importedHub,
                 const std::optional<StoreSetting>& store) {
  now.hub = now.hub || hub || importedHub;
  now.askedStore = store;
  if (join) now.member = join;
  // A replaced hub that joins as the standby is no hub from now on.
  if (now.standby()) now.hub = false;
  now.storeImported = importedHub;
  return now;
}

}  // namespace vpn::fleet
