#include "vpn/ikev2/certificates.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "host/x509.h"

namespace vpn {
namespace {

constexpr int kCaBits = 3072;
constexpr int kServerBits = 2048;
constexpr time_t kSecondsPerDay = 24 * 60 * 60;

// The address in inet_ntop's spelling when it is an IP, so that "2001:DB8::7" and
// "2001:db8::7" compare equal; nothing for a host name.
std::optional<std::string> canonicalIp(std::string_view address) {
  const std::string text(address);
  unsigned char bytes[sizeof(struct in6_addr)];
  char out[INET6_ADDRSTRLEN];
  for (int family : {AF_INET, AF_INET6}) {
    if (inet_pton(family, text.c_str(), bytes) == 1 && inet_ntop(family, bytes, out, sizeof out)) {
      return std::string(out);
    }
  }
  return std::nullopt;
}

// Only what an IP literal or a host name holds. Above all no comma, which would add entries to
// the subjectAltName list, and no NUL.
bool plainAddress(std::string_view address) {
  return !address.empty() && std::all_of(address.begin(), address.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':';
  });
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool namesAddress(const host::Certificate& cert, std::string_view address) {
  host::Result<std::string> cn = host::subjectCommonName(cert);
  if (cn.failed() || *cn != address) return false;
  host::SubjectAltNames san = host::subjectAltNames(cert);
  if (!contains(san.dnsNames, address)) return false;
  std::optional<std::string> ip = canonicalIp(address);
  return !ip || contains(san.ipAddresses, *ip);
}

std::string notAnAddress(std::string_view value) {
  return "IKEv2 certificates: \"" + std::string(value) + "\" is neither an IP address nor a host name";
}

host::Result<Ikev2Credentials> failure(std::string_view what, const std::string& error) {
  return host::Result<Ikev2Credentials>::failure(std::string(what) + ": " + error);
}

}  // namespace

host::Result<Ikev2Authority> makeIkev2Authority(std::string_view serverName, time_t now) {
  using R = host::Result<Ikev2Authority>;
  if (!plainAddress(serverName)) return R::failure(notAnAddress(serverName));
  host::Result<host::PrivateKey> key = host::generateRsaKey(kCaBits);
  if (key.failed()) return R::failure("IKEv2 CA: " + key.error());
  host::Result<host::Certificate> ca = host::selfSignCertificate(
      {
          .commonName = "vpn-installer CA " + std::string(serverName),
          .notBefore = now - kIkev2BackdateDays * kSecondsPerDay,
          .days = kIkev2CaDays,
          .extensions = {{"basicConstraints", "critical,CA:TRUE"},
                         {"keyUsage", "critical,keyCertSign,cRLSign"},
                         {"subjectKeyIdentifier", "hash"},
                         {"authorityKeyIdentifier", "keyid:always"}},
      },
      *key);
  if (ca.failed()) return R::failure("IKEv2 CA: " + ca.error());
  host::Result<std::string> certPem = host::certificatePem(*ca);
  host::Result<std::string> keyPem = host::privateKeyPem(*key);
  if (certPem.failed()) return R::failure("IKEv2 CA: " + certPem.error());
  if (keyPem.failed()) return R::failure("IKEv2 CA: " + keyPem.error());
  return Ikev2Authority{*certPem, *keyPem};
}

host::Result<Ikev2Credentials> issueIkev2Credentials(const Ikev2Authority& authority,
                                                     std::string_view serverName,
                                                     std::string_view serverAddress, time_t now,
                                                     int days) {
  const std::string address(serverName);
  for (std::string_view value : {serverName, serverAddress}) {
    if (!plainAddress(value)) return host::Result<Ikev2Credentials>::failure(notAnAddress(value));
  }
  host::Result<host::Certificate> ca = host::parseCertificatePem(authority.certPem);
  if (ca.failed()) return failure("IKEv2 CA", ca.error());
  host::Result<host::PrivateKey> caKey = host::parsePrivateKeyPem(authority.keyPem);
  if (caKey.failed()) return failure("IKEv2 CA", caKey.error());

  // The name, and the address beside it: a device told either finds it in the certificate.
  std::optional<std::string> ip = canonicalIp(address);
  if (!ip) ip = canonicalIp(serverAddress);
  const std::string altNames = (ip ? "IP:" + *ip + "," : "") + "DNS:" + address;
  host::Result<host::PrivateKey> serverKey = host::generateRsaKey(kServerBits);
  if (serverKey.failed()) return failure("IKEv2 server key", serverKey.error());
  host::Result<host::Certificate> server = host::issueCertificate(
      {
          .commonName = address,
          .notBefore = now - kIkev2BackdateDays * kSecondsPerDay,
          .days = days,
          .extensions = {{"basicConstraints", "CA:FALSE"},
                         {"keyUsage", "critical,digitalSignature,keyEncipherment"},
                         // Some IKE clients look for serverAuth, some for ikeIntermediate.
                         {"extendedKeyUsage", "serverAuth,1.3.6.1.5.5.8.2.2"},
                         {"subjectAltName", altNames},
                         {"subjectKeyIdentifier", "hash"},
                         {"authorityKeyIdentifier", "keyid:always"}},
      },
      *serverKey, *ca, *caKey);
  if (server.failed()) return failure("IKEv2 server certificate", server.error());

  host::Result<std::string> serverPem = host::certificatePem(*server);
  host::Result<std::string> keyPem = host::privateKeyPem(*serverKey);
  for (const host::Result<std::string>* pem : {&serverPem, &keyPem}) {
    if (pem->failed()) return failure("IKEv2 certificates", pem->error());
  }
  return Ikev2Credentials{authority.certPem, *serverPem, *keyPem};
}

host::Result<Ikev2Credentials> makeIkev2Credentials(std::string_view serverName,
                                                    std::string_view serverAddress, time_t now) {
  if (!plainAddress(serverAddress)) {
    return host::Result<Ikev2Credentials>::failure(notAnAddress(serverAddress));
  }
  // The CA's key goes out of scope here: the CA signs nothing after this call.
  host::Result<Ikev2Authority> ca = makeIkev2Authority(serverName, now);
  if (ca.failed()) return host::Result<Ikev2Credentials>::failure(ca.error());
  return issueIkev2Credentials(*ca, serverName, serverAddress, now);
}

host::Result<Ikev2Credentials> issueMemberCredentials(const Ikev2Authority& ca,
                                                      std::string_view name, time_t now) {
  return issueIkev2Credentials(ca, name, name, now, kIkev2MemberDays);
}

bool authorityUsable(const Ikev2Authority& authority) {
  host::Result<host::Certificate> ca = host::parseCertificatePem(authority.certPem);
  host::Result<host::PrivateKey> key = host::parsePrivateKeyPem(authority.keyPem);
  return ca.succeeded() && key.succeeded() && host::keyMatchesCertificate(*key, *ca) &&
         host::signedBy(*ca, *ca);
}

bool keepIkev2Credentials(const Ikev2Credentials& existing, std::string_view address, time_t now) {
  host::Result<host::Certificate> server = host::parseCertificatePem(existing.serverCertPem);
  host::Result<host::Certificate> ca = host::parseCertificatePem(existing.caCertPem);
  host::Result<host::PrivateKey> key = host::parsePrivateKeyPem(existing.serverKeyPem);
  if (server.failed() || ca.failed() || key.failed()) return false;
  if (!namesAddress(*server, address)) return false;
  host::Result<time_t> end = host::notAfter(*server);
  if (end.failed() || *end <= now + kIkev2RenewDays * kSecondsPerDay) return false;
  return host::keyMatchesCertificate(*key, *server) && host::signedBy(*server, *ca);
}

}  // namespace vpn
