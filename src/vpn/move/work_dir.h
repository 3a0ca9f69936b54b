#pragma once

// What -export and -import both work in: a private directory under /tmp for what they pack and
// unpack (gone with the value; one that cannot be made ends the process), and the folders of
// the paths they write.

#include <string>

#include "console/output.h"
#include "host/temp_file.h"

namespace vpn::move {

// The folder a path names its file in: "/etc/ppp" of "/etc/ppp/chap-secrets".
inline std::string parentOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

inline host::TempDir moveWorkDir() {
  auto dir = host::TempDir::create("/tmp/vpn-installer-move-XXXXXX");
  if (dir.failed()) console::fatal("无法建立临时目录: " + dir.error());
  return std::move(dir).value();
}

}  // namespace vpn::move
