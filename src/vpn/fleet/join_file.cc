/*
 * Converts between a JoinFile and its text form, a magic line followed by "key value" lines.
 * Tables that pair a key with a pointer to member drive both directions, so writer and parser
 * share the spelling of each key and the choice between plain text and one-line PEM. Parsing
 * refuses unknown and repeated keys, fills the struct, and checks the values last, because several
 * checks compare one field with another. The first problem found ends the parse with its message.
 * The writer checks nothing, so bad values surface only when the text is read.
 */
#include "vpn/fleet/join_file.h"

#include <array>
#include <cctype>
#include <map>

#include <fmt/format.h>

#include "host/quoting.h"
#include "host/text.h"
#include "host/x509.h"
#include "host/wireguard_keys.h"
#include "vpn/accounts/names.h"
#include "vpn/fleet/members_file.h"
#include "vpn/fleet/settings.h"
#include "vpn/versioned_text.h"

namespace vpn::fleet {
namespace {

// The message in memberNameProblem spells out 32 and has to change along with this.
constexpr size_t kNameMax = 32;

struct Field {
  std::string_view key;
  std::string JoinFile::*value;
};

// These lines are mandatory: joinFileText writes each one and parseJoinFile refuses a file that
// lacks one. A key added here makes files already written unreadable.
constexpr std::array<Field, 8> kFields = {{
    {"name", &JoinFile::name},
    {"hub", &JoinFile::hubEndpoint},
    {"hub-key", &JoinFile::hubPublicKey},
    {"address", &JoinFile::address},
    {"key", &JoinFile::privateKey},
    {"secret", &JoinFile::secret},
    {"psk", &JoinFile::psk},
    {"hub-ssh-key", &JoinFile::hubSshKey},
}};

// The member's IKEv2 lines: all or none. PEM goes on one line as its base64.
struct PemField {
  std::string_view key;
  std::string JoinFile::*value;
  std::string_view label;  // the PEM block's; empty: the value is no PEM
};
constexpr std::array<PemField, 4> kIkev2Fields = {{
    {"ikev2-name", &JoinFile::ikev2Name, ""},
    {"ikev2-ca", &JoinFile::ikev2CaPem, "CERTIFICATE"},
    {"ikev2-cert", &JoinFile::ikev2CertPem, "CERTIFICATE"},
    {"ikev2-key", &JoinFile::ikev2KeyPem, "PRIVATE KEY"},
}};

// A standby's lines ("role standby" and these, "member" once per member): all or none.
struct StandbyField {
  std::string_view key;
  std::string StandbyPart::*value;
  std::string_view label;  // the PEM block's; empty: the value is no PEM
  // An optional field is left out of the text when empty and may be absent on reading; the others
  // are written regardless.
  bool optional;
};
// ca-key and ca-cert are optional one by one here; standbyProblem makes them a pair.
constexpr std::array<StandbyField, 7> kStandbyFields = {{
    {"pg-major", &StandbyPart::pgMajor, "", false},
    {"replica-password", &StandbyPart::replicaPassword, "", false},
    {"store-password", &StandbyPart::storePassword, "", false},
    {"hub-secret", &StandbyPart::hubSecret, "", false},
    {"ca-key", &StandbyPart::caKeyPem, "PRIVATE KEY", true},
    {"ca-cert", &StandbyPart::caCertPem, "CERTIFICATE", true},
    {"ssh-key", &StandbyPart::sshPrivateKeyPem, "OPENSSH PRIVATE KEY", false},
}};
constexpr std::string_view kRoleKey = "role";
constexpr std::string_view kStandbyHubKey = "standby-hub";
constexpr std::string_view kHubAddressKey = "hub-address";
constexpr std::string_view kMemberKey = "member";

// standby-hub and hub-address are not in this set, since an ordinary member's file may carry them.
// parseJoinFile uses the set twice: to recognise a key, and to refuse these keys when there is no
// role line.
bool isStandbyKey(std::string_view key) {
  if (key == kRoleKey || key == kMemberKey) return true;
  for (const StandbyField& f : kStandbyFields) {
    if (f.key == key) return true;
  }
  return false;
}

// Dereferences j.standby without a test, so the caller must have made sure that it is set, as
// valueProblem does.
std::string standbyProblem(const JoinFile& j) {
  const StandbyPart& s = *j.standby;
  if (s.pgMajor.empty() || s.pgMajor.size() > 3 || !host::isDecimalIn(s.pgMajor, 9, 999)) {
    return "pg-major: 不是 PostgreSQL 的主版本号";
  }
  if (!isMemberSecret(s.replicaPassword)) return "replica-password: 不是本程序生成的密码";
  if (!isMemberSecret(s.storePassword)) return "store-password: 不是本程序生成的密码";
  if (!isMemberSecret(s.hubSecret)) return "hub-secret: 不是本程序生成的密钥";
  // After this line either both CA texts are there or neither is, so the key alone decides below
  // whether there is a pair to check.
  if (s.caKeyPem.empty() != s.caCertPem.empty()) return "ca-key: 只有 CA 的私钥和证书中的一个";
  // A plain text comparison works for a parsed file because pemBlock rebuilt both values with the
  // same label. It also means that a standby with IKEv2 lines must carry the CA pair: an empty
  // ca-cert differs from the member's CA.
  if (j.hasIkev2() && s.caCertPem != j.ikev2CaPem) return "ca-cert: 不是签发本服务器证书的 CA";
  if (!s.caKeyPem.empty()) {
    auto key = host::parsePrivateKeyPem(s.caKeyPem);
    auto ca = host::parseCertificatePem(s.caCertPem);
    if (key.failed() || ca.failed() || !host::keyMatchesCertificate(*key, *ca)) {
      return "ca-key: 不是 CA 证书的私钥";
    }
  }
  // Only the success of the parse counts here; the list itself is dropped.
  if (auto members = parseMembers(s.membersText); members.failed()) {
    return "member: " + members.error();
  }
  return "";
}

bool isEndpoint(std::string_view s) {
  const size_t colon = s.rfind(':');
  // The npos test has to come first: npos + 1 wraps to 0, and the whole text would then be checked
  // as the port.
  if (colon == std::string_view::npos || !host::isDecimalIn(s.substr(colon + 1), 1, 65535)) return false;
  return host::isIpv4OrDnsName(s.substr(0, colon));
}

// What each value must look like; empty when it does.
std::string valueProblem(const JoinFile& j) {
  if (auto p = memberNameProblem(j.name); !p.empty()) return "name: " + p;
  if (!isEndpoint(j.hubEndpoint)) return "hub: 不是 地址:端口";
  // Deriving the public key serves as a check of the form; the result is dropped and not compared
  // with anything.
  if (host::wireguardPublicKey(j.privateKey).failed()) return "key: 不是 WireGuard 私钥";
  // A public key has the same form as a private one.
  if (host::wireguardPublicKey(j.hubPublicKey).failed()) return "hub-key: 不是 WireGuard 公钥";
  if (!isMemberLinkAddress(j.address)) return "address: 不是集群链路上的成员地址";
  // The first hub's address needs its own case, because isMemberLinkAddress takes only hosts above
  // kLinkHubHost. Other hub addresses must be member addresses, since a promoted standby keeps the
  // one it had.
  if (j.hubAddress == j.address ||
      (j.hubAddress != kFirstHubAddress && !isMemberLinkAddress(j.hubAddress))) {
    return "hub-address: 不是集群链路上的中心地址";
  }
  if (!isMemberSecret(j.secret)) return "secret: 不是本程序生成的密钥";
  if (auto p = secretProblem(j.psk)) return "psk: " + *p;
  if (!isHubSshKey(j.hubSshKey)) return "hub-ssh-key: 不是 SSH 公钥";
  if (j.standby) {
    if (auto p = standbyProblem(j); !p.empty()) return p;
    if (j.standbyHub) return "standby-hub: 备用中心的文件不能再有备用中心";
  }
  // The hub's own name is not in the file, so the standby can be told from the hub only by
  // address, but from this member by name and address.
  if (j.standbyHub && (j.standbyHub->name == j.name || j.standbyHub->address == j.address ||
                       j.standbyHub->address == j.hubAddress)) {
    return "standby-hub: 与本成员相同";
  }
  if (!j.hasIkev2()) return "";
  if (!host::isIpv4OrDnsName(j.ikev2Name)) {
    return "ikev2-name: 不是地址或域名";
  }
  auto ca = host::parseCertificatePem(j.ikev2CaPem);
  auto cert = host::parseCertificatePem(j.ikev2CertPem);
  auto key = host::parsePrivateKeyPem(j.ikev2KeyPem);
  // The results are dereferenced below, so failures have to be ruled out first.
  if (ca.failed() || cert.failed() || key.failed()) return "ikev2: 证书或私钥不完整";
  if (!host::keyMatchesCertificate(*key, *cert) || !host::signedBy(*cert, *ca)) {
    return "ikev2: 证书与私钥或 CA 不符";
  }
  // A certificate without a readable common name yields "", which cannot equal ikev2Name: hasIkev2
  // has already shown that the name is not empty.
  if (host::subjectCommonName(*cert).valueOr("") != j.ikev2Name) {
    return "ikev2: 证书不是为 " + j.ikev2Name + " 签发的";
  }
  return "";
}

}  // namespace

std::string memberNameProblem(std::string_view name) {
  if (name.empty() || name.size() > kNameMax) return "名字须为 1 到 32 个字符";
  // std::isalnum is undefined for negative values other than EOF, so bytes above 127 are taken as
  // unsigned char.
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') {
      return "名字只能用字母、数字和 . _ -";
    }
  }
  return "";
}

// Checks the alphabet only and does not decode the key. A space after the type is refused, so
// "ssh-ed25519 AAAA comment" fails.
bool isHubSshKey(std::string_view s) {
  constexpr std::string_view kType = "ssh-ed25519 ";
  if (!s.starts_with(kType) || s.size() == kType.size()) return false;
  for (unsigned char c : s.substr(kType.size())) {
    if (!std::isalnum(c) && c != '+' && c != '/' && c != '=') return false;
  }
  return true;
}

bool isMemberSecret(std::string_view s) {
  if (s.size() < 16) return false;
  for (unsigned char c : s) {
    if (!std::isalnum(c)) return false;
  }
  return true;
}

std::string linkAddress(int host) {
  return fmt::format("{}.{}", kLinkNet, host);
}

bool isMemberLinkAddress(std::string_view address) {
  const std::string prefix = std::string(kLinkNet) + ".";
  return address.starts_with(prefix) &&
         host::isDecimalIn(address.substr(prefix.size()), kLinkHubHost + 1, 254);
}

std::string joinFileText(const JoinFile& j) {
  // The version condition names the three things written further down that a version 2 file does
  // not have. A new line of that kind belongs in this condition too.
  std::string out = fmt::format(
      "# vpn-installer: 集群成员 {} 的加入文件。它含有密钥: 只复制到这台新服务器，\n"
      "# 在那里运行 vpn-installer -join 这个文件，然后删除它。\n"
      "{} {}\n",
      j.name, kJoinFileMagic,
      j.standby || j.standbyHub || j.hubAddress != kFirstHubAddress ? kJoinFileVersion
                                                                     : kMemberJoinFileVersion);
  for (const Field& f : kFields) out += fmt::format("{} {}\n", f.key, j.*(f.value));
  if (j.hasIkev2()) {
    for (const PemField& f : kIkev2Fields) {
      const std::string& v = j.*(f.value);
      out += fmt::format("{} {}\n", f.key, f.label.empty() ? v : host::pemBase64(v));
    }
  }
  // Left out when it is the default, which parseJoinFile keeps when the line is absent, so the
  // value survives the round trip.
  if (j.hubAddress != kFirstHubAddress) out += fmt::format("{} {}\n", kHubAddressKey, j.hubAddress);
  if (j.standbyHub) out += fmt::format("{} {}\n", kStandbyHubKey, standbyRecordLine(*j.standbyHub));
  if (j.standby) {
    out += fmt::format("{} standby\n", kRoleKey);
    for (const StandbyField& f : kStandbyFields) {
      const std::string& v = (*j.standby).*(f.value);
      if (v.empty() && f.optional) continue;
      out += fmt::format("{} {}\n", f.key, f.label.empty() ? v : host::pemBase64(v));
    }
    for (std::string_view line : host::lines(j.standby->membersText)) {
      line = host::trimBlank(line);
      if (!line.empty() && line.front() != '#') out += fmt::format("{} {}\n", kMemberKey, line);
    }
  }
  return out;
}

host::Result<JoinFile> parseJoinFile(std::string_view text) {
  using R = host::Result<JoinFile>;
  auto lines = keyedLines(text, kJoinFileMagic, kJoinFileVersion, "不是集群加入文件");
  if (lines.failed()) return R::failure(lines.error());
  // Holds views, so `lines` must live as long as this map; values are copied into strings on their
  // way into the struct.
  std::map<std::string_view, std::string_view> seen;
  std::string members;
  for (const auto& [key, value] : *lines) {
    bool known = isStandbyKey(key) || key == kStandbyHubKey || key == kHubAddressKey;
    for (const Field& f : kFields) known = known || f.key == key;
    for (const PemField& f : kIkev2Fields) known = known || f.key == key;
    if (!known) return R::failure(fmt::format("不认识的一行: {}", key));
    // The one key that may repeat. It is taken out before the duplicate test and so never enters
    // `seen`, which is why the branch without a role tests `members` separately.
    if (key == kMemberKey) {
      members += std::string(value) + "\n";
      continue;
    }
    if (!seen.emplace(key, value).second) return R::failure(fmt::format("{} 出现两次", key));
  }
  JoinFile j;
  for (const Field& f : kFields) {
    auto it = seen.find(f.key);
    if (it == seen.end()) return R::failure(fmt::format("缺少 {} (文件不完整?)", f.key));
    j.*(f.value) = std::string(it->second);
  }
  size_t ikev2Lines = 0;
  for (const PemField& f : kIkev2Fields) {
    auto it = seen.find(f.key);
    if (it == seen.end()) continue;
    ++ikev2Lines;
    j.*(f.value) = f.label.empty() ? std::string(it->second)
                                   : host::pemBlock(f.label, it->second);
  }
  // Either no line or all four: a file cut off after ikev2-cert has three and is refused.
  if (ikev2Lines != 0 && ikev2Lines != kIkev2Fields.size()) {
    return R::failure("IKEv2 的几行不全 (文件不完整?)");
  }
  if (auto hub = seen.find(kHubAddressKey); hub != seen.end()) j.hubAddress = hub->second;
  if (auto hub = seen.find(kStandbyHubKey); hub != seen.end()) {
    j.standbyHub = parseStandbyRecordLine(hub->second);
    if (!j.standbyHub) return R::failure("standby-hub: 不是备用中心的一行");
  }
  if (auto role = seen.find(kRoleKey); role != seen.end()) {
    if (role->second != "standby") return R::failure("role: 只能是 standby");
    StandbyPart s;
    for (const StandbyField& f : kStandbyFields) {
      auto it = seen.find(f.key);
      if (it == seen.end()) {
        if (f.optional) continue;
        return R::failure(fmt::format("缺少 {} (文件不完整?)", f.key));
      }
      s.*(f.value) = f.label.empty() ? std::string(it->second) : host::pemBlock(f.label, it->second);
    }
    // Stores the list in the form membersText writes, however the lines were spaced. The empty
    // list that valueOr falls back on never leaves the function, because the next test refuses a
    // list that does not parse.
    s.membersText = membersText(parseMembers(members).valueOr({}));
    if (auto parsed = parseMembers(members); parsed.failed()) {
      return R::failure("member: " + parsed.error());
    }
    j.standby = std::move(s);
  } else {
    for (const auto& [key, value] : seen) {
      if (isStandbyKey(key)) return R::failure(fmt::format("{} 只用于备用中心 (缺少 role)", key));
    }
    if (!members.empty()) return R::failure("member 只用于备用中心 (缺少 role)");
  }
  if (auto problem = valueProblem(j); !problem.empty()) return R::failure(problem);
  return j;
}

}  // namespace vpn::fleet
