/*
 * Turns a renewed certificate and its key into the text the hub sends, reads that text back on the
 * member, and judges whether the result may replace what the member has. Parsing checks only the
 * shape of the text, so renewalProblem must pass before anything is installed.
 */
#include "vpn/fleet/renewal_file.h"

#include <map>

#include <fmt/format.h>

#include "host/quoting.h"
#include "host/x509.h"
#include "vpn/versioned_text.h"

namespace vpn::fleet {

std::string renewalText(const RenewedCertificate& r) {
  return fmt::format("{} {}\nname {}\nikev2-cert {}\nikev2-key {}\n", kRenewalMagic,
                     kRenewalVersion, r.name, host::pemBase64(r.certPem),
                     host::pemBase64(r.keyPem));
}

host::Result<RenewedCertificate> parseRenewal(std::string_view text) {
  using R = host::Result<RenewedCertificate>;
  auto lines = keyedLines(text, kRenewalMagic, kRenewalVersion, "不是集群中心的证书");
  if (lines.failed()) return R::failure(lines.error());
  std::map<std::string_view, std::string_view> seen;
  for (const auto& [key, value] : *lines) {
    if (key != "name" && key != "ikev2-cert" && key != "ikev2-key") {
      return R::failure(fmt::format("不认识的一行: {}", key));
    }
    if (!seen.emplace(key, value).second) return R::failure(fmt::format("{} 出现两次", key));
  }
  // Unknown and repeated keys were refused above, so three entries mean one of each, and the
  // lookups below find every key rather than inserting an empty one.
  if (seen.size() != 3) return R::failure("不完整");
  return RenewedCertificate{std::string(seen["name"]),
                            host::pemBlock("CERTIFICATE", seen["ikev2-cert"]),
                            host::pemBlock("PRIVATE KEY", seen["ikev2-key"])};
}

std::string renewalProblem(const RenewedCertificate& r, const JoinFile& joined, time_t now) {
  if (!joined.hasIkev2()) return "本成员没有 IKEv2";
  if (r.name != joined.name) return "证书是给另一台成员的";
  auto ca = host::parseCertificatePem(joined.ikev2CaPem);
  auto cert = host::parseCertificatePem(r.certPem);
  auto key = host::parsePrivateKeyPem(r.keyPem);
  if (ca.failed() || cert.failed() || key.failed()) return "证书或私钥不完整";
  if (!host::keyMatchesCertificate(*key, *cert)) return "证书与私钥不符";
  if (!host::signedBy(*cert, *ca)) return "证书不是本成员加入时的 CA 签发的";
  if (host::subjectCommonName(*cert).valueOr("") != joined.ikev2Name) {
    return "证书不是为 " + joined.ikev2Name + " 签发的";
  }
  // An end date that cannot be read counts as 0, the epoch, so such a certificate is refused as
  // expired.
  if (host::notAfter(*cert).valueOr(0) <= now) return "证书已过期";
  return "";
}

}  // namespace vpn::fleet
