#pragma once

// The folder of the files that users copy to their devices, and the names of the files in it
// that every person shares. Each person's own files are in a folder of their name beside these.

#include <array>
#include <string>
#include <string_view>

namespace vpn {

inline constexpr std::string_view kIkev2ClientDir = "/root/vpn-clients";
inline constexpr std::string_view kIkev2ClientCaName = "ca.crt";
inline constexpr std::string_view kIkev2AppleProfileName = "ikev2.mobileconfig";
inline constexpr std::string_view kIkev2AndroidProfileName = "ikev2.sswan";
inline constexpr std::string_view kIkev2WindowsScriptName = "ikev2-windows.ps1";

inline constexpr std::array<std::string_view, 4> kSharedClientFiles = {
    kIkev2ClientCaName, kIkev2AppleProfileName, kIkev2AndroidProfileName, kIkev2WindowsScriptName};
inline constexpr std::array<std::string_view, 3> kIkev2ProfileNames = {
    kIkev2AppleProfileName, kIkev2AndroidProfileName, kIkev2WindowsScriptName};

// The name of profile `file` for another server of the fleet, beside the one for this server
// in the same folder: "ikev2-lyon.sswan" for ikev2.sswan and server lyon.
inline std::string otherServerFileName(std::string_view file, std::string_view server) {
  const size_t dot = file.rfind('.');
  return std::string(file.substr(0, dot)) + "-" + std::string(server) +
         std::string(file.substr(dot));
}

}  // namespace vpn
