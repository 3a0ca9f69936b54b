#pragma once

#include <string>
#include <string_view>

namespace host {

struct OSInfo {
  std::string id;
  std::string versionId;
};

// Reads the ID= and VERSION_ID= lines; lines end at line feeds only and are not trimmed.
OSInfo parseOSRelease(std::string_view content);

// /etc/os-release, else /usr/lib/os-release, else empty fields.
OSInfo getOSInfo();

}  // namespace host
