#pragma once

// The folder of the files that users copy to their devices, and the names of the files in it
// that every person shares. Each person's own files are in a folder of their name beside these.

#include <array>
#include <string_view>

namespace vpn {

inline constexpr std::string_view kIkev2ClientDir = "/root/vpn-clients";
inline constexpr std::string_view kIkev2ClientCaName = "ca.crt";
inline constexpr std::string_view kIkev2AppleProfileName = "ikev2.mobileconfig";
inline constexpr std::string_view kIkev2AndroidProfileName = "ikev2.sswan";
inline constexpr std::string_view kIkev2WindowsScriptName = "ikev2-windows.ps1";

inline constexpr std::array<std::string_view, 4> kSharedClientFiles = {
    kIkev2ClientCaName, kIkev2AppleProfileName, kIkev2AndroidProfileName, kIkev2WindowsScriptName};

}  // namespace vpn
