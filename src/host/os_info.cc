#include "host/os_info.h"

#include "host/files.h"
#include "host/text.h"

namespace host {
namespace {

std::string stripQuotes(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return std::string(value);
}

}  // namespace

OSInfo parseOSRelease(std::string_view content) {
  OSInfo info;
  for (std::string_view line : lines(content)) {
    if (line.starts_with("ID=")) info.id = stripQuotes(line.substr(3));
    if (line.starts_with("VERSION_ID=")) info.versionId = stripQuotes(line.substr(11));
  }
  return info;
}

OSInfo getOSInfo() {
  auto content = readFile("/etc/os-release");
  if (content.failed()) content = readFile("/usr/lib/os-release");
  return parseOSRelease(content.valueOr(""));
}

}  // namespace host
