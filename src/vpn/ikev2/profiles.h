#pragma once

// The files that set up the built-in IKEv2 client of each platform: EAP-MSCHAPv2 as `user`
// (the device asks for the password), the server checked against the CA in `caCertPem`. Each
// file carries the CA, so it is all a device needs. No I/O; the same values give the same
// bytes, so a second run leaves the files as they were. A file's identity on the device
// depends on the server and the user only, so the file made after the certificates were
// renewed replaces the one imported before.

#include <optional>
#include <string>
#include <string_view>

namespace vpn {

struct Ikev2ProfileValues {
  std::string serverAddress;  // what clients connect to and what the certificate names
  std::string user;
  std::string caCertPem;
};

// Apple configuration profile for iOS, iPadOS and macOS: the CA as a trusted root and the VPN.
std::string appleMobileconfig(const Ikev2ProfileValues& v);  // ikev2.mobileconfig
// Profile for the strongSwan app on Android.
std::string strongswanAppProfile(const Ikev2ProfileValues& v);  // ikev2.sswan
// The user an Android profile of ours names; nullopt when it names none.
std::optional<std::string> androidProfileUser(std::string_view profile);
// PowerShell for Windows 10 and 11, run once as administrator: trusts the CA and adds the VPN.
std::string windowsVpnScript(const Ikev2ProfileValues& v);  // ikev2-windows.ps1

}  // namespace vpn
