#include "vpn/ikev2/profiles.h"

#include <fmt/format.h>

#include <initializer_list>
#include <string_view>

#include "host/quoting.h"
#include "host/sha256.h"
#include "host/x509.h"
#include "vpn/ikev2/texts.h"

namespace vpn {
namespace {

// Shorter than the server's lifetimes, so that the device rekeys before the server would:
// charon starts a rekey up to twice its default margin of 9 minutes before the lifetime ends
// (rekeyfuzz 100%).
constexpr int kCharonEarliestRekeyMinutes = 2 * 9;
constexpr int kIkeLifetimeMinutes = kIkev2IkeLifetimeMinutes - 60;
constexpr int kChildLifetimeMinutes = kIkev2ChildLifetimeMinutes - 20;
static_assert(kIkeLifetimeMinutes < kIkev2IkeLifetimeMinutes - kCharonEarliestRekeyMinutes);
static_assert(kChildLifetimeMinutes < kIkev2ChildLifetimeMinutes - kCharonEarliestRekeyMinutes);

// The SHA-256 of `parts` laid out as a version 4 UUID, whose random bits the hash stands in
// for: the same values give the same UUID on every run.
std::string uuidOf(std::initializer_list<std::string_view> parts) {
  std::string seed;
  for (std::string_view part : parts) {
    seed.append(part);
    seed += '\0';
  }
  std::string hex = host::sha256Hex(seed);
  hex.resize(32, '0');
  hex[12] = '4';
  int nibble = hex[16] >= 'a' ? hex[16] - 'a' + 10 : hex[16] - '0';
  hex[16] = "89ab"[nibble & 3];  // the RFC 4122 variant
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

// Names the connection apart from its CA: a device that imports the file made after the
// certificates were renewed replaces the profile it has instead of adding a second one.
std::string connectionUuid(const Ikev2ProfileValues& v, std::string_view purpose) {
  return uuidOf({purpose, v.serverAddress, v.user});
}

// Changes with anything in the file, the CA included.
std::string contentUuid(const Ikev2ProfileValues& v, std::string_view purpose) {
  return uuidOf({purpose, v.serverAddress, v.user, v.caCertPem});
}

// The "Certificate Issuer Common Name" of the Apple profile; empty when the CA does not parse.
std::string caCommonName(const std::string& caCertPem) {
  host::Result<host::Certificate> ca = host::parseCertificatePem(caCertPem);
  if (ca.failed()) return "";
  return host::subjectCommonName(*ca).valueOr("");
}

std::string securityAssociation(int lifetimeMinutes) {
  return fmt::format(
      "        <dict>\n"
      "          <key>DiffieHellmanGroup</key>\n"
      "          <integer>14</integer>\n"
      "          <key>EncryptionAlgorithm</key>\n"
      "          <string>AES-256</string>\n"
      "          <key>IntegrityAlgorithm</key>\n"
      "          <string>SHA2-256</string>\n"
      "          <key>LifeTimeInMinutes</key>\n"
      "          <integer>{}</integer>\n"
      "        </dict>\n",
      lifetimeMinutes);
}

}  // namespace

std::string appleMobileconfig(const Ikev2ProfileValues& v) {
  const std::string address = host::xmlText(v.serverAddress);
  const std::string user = host::xmlText(v.user);
  // Apple replaces an installed profile that has the same PayloadIdentifier.
  const std::string identifier = "vpn-installer.ikev2." + connectionUuid(v, "apple");
  const std::string profileUuid = contentUuid(v, "apple profile");
  const std::string caUuid = contentUuid(v, "apple ca");
  const std::string vpnUuid = contentUuid(v, "apple vpn");
  const std::string issuer = caCommonName(v.caCertPem);
  // With the issuer named, the device also asks the server for its certificate (CERTREQ).
  std::string issuerKey;
  if (!issuer.empty()) {
    issuerKey = "        <key>ServerCertificateIssuerCommonName</key>\n        <string>" +
                host::xmlText(issuer) + "</string>\n";
  }
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>PayloadContent</key>\n"
      "  <array>\n"
      "    <dict>\n"
      "      <key>PayloadCertificateFileName</key>\n"
      "      <string>vpn-ca.cer</string>\n"
      "      <key>PayloadContent</key>\n"
      "      <data>{ca}</data>\n"
      "      <key>PayloadDisplayName</key>\n"
      "      <string>VPN certificate authority</string>\n"
      "      <key>PayloadIdentifier</key>\n"
      "      <string>{identifier}.ca</string>\n"
      "      <key>PayloadType</key>\n"
      "      <string>com.apple.security.root</string>\n"
      "      <key>PayloadUUID</key>\n"
      "      <string>{caUuid}</string>\n"
      "      <key>PayloadVersion</key>\n"
      "      <integer>1</integer>\n"
      "    </dict>\n"
      "    <dict>\n"
      "      <key>IKEv2</key>\n"
      "      <dict>\n"
      "        <key>AuthName</key>\n"
      "        <string>{user}</string>\n"
      "        <key>AuthenticationMethod</key>\n"
      "        <string>None</string>\n"
      "        <key>ChildSecurityAssociationParameters</key>\n"
      "{child}"
      "        <key>DeadPeerDetectionRate</key>\n"
      "        <string>Medium</string>\n"
      "        <key>DisableMOBIKE</key>\n"
      "        <integer>0</integer>\n"
      "        <key>DisableRedirect</key>\n"
      "        <integer>0</integer>\n"
      "        <key>EnableCertificateRevocationCheck</key>\n"
      "        <integer>0</integer>\n"
      "        <key>EnablePFS</key>\n"
      "        <integer>0</integer>\n"
      "        <key>ExtendedAuthEnabled</key>\n"
      "        <integer>1</integer>\n"
      "        <key>IKESecurityAssociationParameters</key>\n"
      "{ike}"
      "        <key>LocalIdentifier</key>\n"
      "        <string>{user}</string>\n"
      "        <key>RemoteAddress</key>\n"
      "        <string>{address}</string>\n"
      "        <key>RemoteIdentifier</key>\n"
      "        <string>{address}</string>\n"
      "{issuerKey}"
      "        <key>UseConfigurationAttributeInternalIPSubnet</key>\n"
      "        <integer>0</integer>\n"
      "      </dict>\n"
      "      <key>IPv4</key>\n"
      "      <dict>\n"
      "        <key>OverridePrimary</key>\n"
      "        <integer>1</integer>\n"
      "      </dict>\n"
      "      <key>PayloadDisplayName</key>\n"
      "      <string>VPN {address}</string>\n"
      "      <key>PayloadIdentifier</key>\n"
      "      <string>{identifier}.vpn</string>\n"
      "      <key>PayloadType</key>\n"
      "      <string>com.apple.vpn.managed</string>\n"
      "      <key>PayloadUUID</key>\n"
      "      <string>{vpnUuid}</string>\n"
      "      <key>PayloadVersion</key>\n"
      "      <integer>1</integer>\n"
      "      <key>UserDefinedName</key>\n"
      "      <string>IKEv2 {address}</string>\n"
      "      <key>VPNType</key>\n"
      "      <string>IKEv2</string>\n"
      "    </dict>\n"
      "  </array>\n"
      "  <key>PayloadDisplayName</key>\n"
      "  <string>IKEv2 VPN {address}</string>\n"
      "  <key>PayloadIdentifier</key>\n"
      "  <string>{identifier}</string>\n"
      "  <key>PayloadType</key>\n"
      "  <string>Configuration</string>\n"
      "  <key>PayloadUUID</key>\n"
      "  <string>{profileUuid}</string>\n"
      "  <key>PayloadVersion</key>\n"
      "  <integer>1</integer>\n"
      "</dict>\n"
      "</plist>\n",
      fmt::arg("ca", host::pemBase64(v.caCertPem)), fmt::arg("identifier", identifier),
      fmt::arg("profileUuid", profileUuid), fmt::arg("caUuid", caUuid),
      fmt::arg("vpnUuid", vpnUuid), fmt::arg("user", user), fmt::arg("address", address),
      fmt::arg("issuerKey", issuerKey),
      fmt::arg("child", securityAssociation(kChildLifetimeMinutes)),
      fmt::arg("ike", securityAssociation(kIkeLifetimeMinutes)));
}

std::string strongswanAppProfile(const Ikev2ProfileValues& v) {
  return fmt::format(
      "{{\n"
      "  \"uuid\": \"{}\",\n"
      "  \"name\": {},\n"
      "  \"type\": \"ikev2-eap\",\n"
      "  \"remote\": {{\n"
      "    \"addr\": {},\n"
      "    \"cert\": \"{}\"\n"
      "  }},\n"
      "  \"local\": {{\n"
      "    \"eap_id\": {}\n"
      "  }}\n"
      "}}\n",
      // The app replaces the profile that has the same uuid.
      connectionUuid(v, "strongswan app"), host::jsonString("IKEv2 " + v.serverAddress),
      host::jsonString(v.serverAddress), host::pemBase64(v.caCertPem), host::jsonString(v.user));
}

std::optional<std::string> androidProfileUser(std::string_view profile) {
  // Names are written as they are: nothing in one needs escaping in JSON.
  constexpr std::string_view kKey = "\"eap_id\": \"";
  const size_t at = profile.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t begin = at + kKey.size();
  const size_t end = profile.find('"', begin);
  if (end == std::string_view::npos || end == begin) return std::nullopt;
  const std::string_view user = profile.substr(begin, end - begin);
  if (user.find('\\') != std::string_view::npos) return std::nullopt;
  return std::string(user);
}

std::string windowsVpnScript(const Ikev2ProfileValues& v) {
  // The byte order mark makes Windows PowerShell 5.1 read the file as UTF-8 rather than in the
  // ANSI code page, where bytes of a UTF-8 value could turn into quote characters.
  return fmt::format(
      "\xEF\xBB\xBF"
      "# IKEv2 VPN for Windows 10 and 11. Run once in PowerShell as administrator:\n"
      "#   powershell -ExecutionPolicy Bypass -File ikev2-windows.ps1\n"
      "#Requires -RunAsAdministrator\n"
      "$ErrorActionPreference = 'Stop'\n"
      "\n"
      "$name = {name}\n"
      "$server = {server}\n"
      "$user = {user}\n"
      "\n"
      "# Windows checks the server's certificate against the local machine's trusted roots.\n"
      "$caFile = Join-Path $env:TEMP ('vpn-ca-' + [guid]::NewGuid() + '.cer')\n"
      "Set-Content -LiteralPath $caFile -Encoding Ascii -Value @'\n"
      "{pem}"
      "'@\n"
      "try {{\n"
      "    Import-Certificate -FilePath $caFile -CertStoreLocation Cert:\\LocalMachine\\Root "
      "| Out-Null\n"
      "}} finally {{\n"
      "    Remove-Item -LiteralPath $caFile -Force\n"
      "}}\n"
      "\n"
      "if (Get-VpnConnection -Name $name -AllUserConnection -ErrorAction SilentlyContinue) {{\n"
      "    Remove-VpnConnection -Name $name -AllUserConnection -Force\n"
      "}}\n"
      "Add-VpnConnection -Name $name -ServerAddress $server -TunnelType Ikev2 "
      "-AuthenticationMethod Eap -EncryptionLevel Required -AllUserConnection "
      "-RememberCredential\n"
      "# Otherwise Windows offers only the 1024-bit MODP group for IKE and SHA-1 for ESP.\n"
      "Set-VpnConnectionIPsecConfiguration -ConnectionName $name -AllUserConnection "
      "-AuthenticationTransformConstants SHA256128 -CipherTransformConstants AES256 "
      "-EncryptionMethod AES256 -IntegrityCheckMethod SHA256 -DHGroup Group14 -PfsGroup None "
      "-Force\n"
      "\n"
      "Write-Host \"Added the VPN connection '$name'. Connect and sign in as $user.\"\n",
      fmt::arg("name", host::powershellString("IKEv2 VPN " + v.serverAddress)),
      fmt::arg("server", host::powershellString(v.serverAddress)),
      fmt::arg("user", host::powershellString(v.user)),
      fmt::arg("pem", host::certificatePem(host::pemBase64(v.caCertPem))));
}

}  // namespace vpn
