/*
 * Checks the client setup documents built from a server address, a user name and a CA certificate:
 * an Apple property list, a strongSwan app JSON profile and a Windows PowerShell script. The first
 * two are run through Python's parsers and flattened into path/value maps, so assertions concern
 * what a reader decodes rather than how the text was escaped. For the script, a small reader of
 * PowerShell string literals plays that part. The tests share two CA certificates created once for
 * the suite, and feed in quotes, markup and non-ASCII text that must come back unchanged.
 */
#include "vpn/ikev2/profiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "host/x509.h"
#include "vpn/ikev2/texts.h"

namespace vpn {
namespace {

using testing::HasSubstr;

// Prints every leaf of a property list or a JSON document as path US value RS, with paths
// like "PayloadContent.1.IKEv2.RemoteAddress" and data as base64. The documents are read by
// Python's own parsers, not by anything of ours.
constexpr const char* kFlattenScript = R"(import base64, json, plistlib, sys
raw = open(sys.argv[2], 'rb').read()
doc = plistlib.loads(raw) if sys.argv[1] == 'plist' else json.loads(raw.decode('utf-8'))
def text(v):
    if isinstance(v, bool): return 'true' if v else 'false'
    if isinstance(v, bytes): return base64.b64encode(v).decode()
    return str(v)
def walk(path, v):
    if isinstance(v, dict):
        for k, x in v.items(): walk(path + [k], x)
    elif isinstance(v, list):
        for i, x in enumerate(v): walk(path + [str(i)], x)
    else:
        sys.stdout.buffer.write(('.'.join(path) + '\x1f' + text(v) + '\x1e').encode('utf-8'))
walk([], doc)
)";

using Fields = std::map<std::string, std::string>;

// `kind` is "plist" or "json". Fails the test when Python cannot parse the document.
Fields flatten(const std::string& document, const std::string& kind) {
  // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
  // buffer; afterwards dir holds the real path used in the lines below.
  std::string dir = "/tmp/vpn-ikev2-profile-XXXXXX";
  if (!::mkdtemp(dir.data())) {
    ADD_FAILURE() << "mkdtemp failed";
    return {};
  }
  // Both streams are temporaries, closed and flushed at the end of their statements, so the files
  // are complete before python3 starts.
  std::ofstream(dir + "/flatten.py") << kFlattenScript;
  std::ofstream(dir + "/document", std::ios::binary) << document;
  // Standard error is merged into the pipe so that a Python traceback ends up in the failure
  // message.
  std::string command = "python3 " + dir + "/flatten.py " + kind + " " + dir + "/document 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buf[4096];
  for (size_t n; pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0;) output.append(buf, n);
  // A popen that failed becomes status -1, which WIFEXITED rejects, so it is reported through the
  // same branch as a non-zero exit.
  int status = pipe ? ::pclose(pipe) : -1;
  // pclose has already waited for Python, so nothing still reads the directory, and removing it
  // here covers the failure return as well.
  std::filesystem::remove_all(dir);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "python3 could not read the " << kind << ":\n" << output;
    return {};
  }
  Fields fields;
  size_t start = 0;
  // A record closes with 0x1E and is cut at its first 0x1F: "VPNType", 0x1F, "IKEv2", 0x1E becomes
  // fields["VPNType"] = "IKEv2". Control bytes are used because paths contain dots and values may
  // contain spaces, quotes or newlines. An empty dictionary or list yields no record at all.
  for (size_t end; (end = output.find('\x1e', start)) != std::string::npos; start = end + 1) {
    std::string record = output.substr(start, end - start);
    size_t sep = record.find('\x1f');
    fields[record.substr(0, sep)] = record.substr(sep + 1);
  }
  return fields;
}

// Gives the same base64 that the flatten script prints for a data value, so the two compare as
// plain strings. i2d_X509 allocates the buffer when handed a null pointer, and the caller must
// release it with OPENSSL_free. EVP_EncodeBlock writes four characters for every three bytes
// begun, plus a NUL: 4 bytes need 4 * ((4 + 2) / 3) + 1 = 9, and resizing to the returned 8 drops
// the NUL.
std::string derBase64(const host::Certificate& cert) {
  unsigned char* der = nullptr;
  int n = i2d_X509(cert.get(), &der);
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), der, n));
  OPENSSL_free(der);
  return out;
}

// Accepts only the lowercase version 4 form: the third group starts with 4 and the fourth with 8,
// 9, a or b. regex_match must cover the whole text, so stray characters around the UUID fail too.
bool isUuid(const std::string& text) {
  static const std::regex uuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, uuid);
}

// Reads the single-quoted PowerShell string at the start of `text` as PowerShell's tokenizer
// does: any of ' U+2018 U+2019 U+201A U+201B ends it, unless another of them follows, and the
// pair stands for the second. Returns the value and what follows the closing quote.
std::optional<std::pair<std::string, std::string>> readPsString(const std::string& text) {
  auto quoteAt = [&](size_t i) -> size_t {  // length of a quote character at i, or 0
    if (i < text.size() && text[i] == '\'') return 1;
    // The four typographic quotes are the UTF-8 bytes E2 80 followed by 98 to 9B. The casts matter
    // where char is signed, since such a byte would otherwise compare as negative. An index equal
    // to the text's size is still valid for compare, which lets the caller look just past the last
    // quote.
    if (text.compare(i, 2, "\xE2\x80") == 0 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      return 3;
    }
    return 0;
  };
  size_t i = quoteAt(0);
  if (i == 0) return std::nullopt;
  std::string value;
  while (i < text.size()) {
    if (size_t q = quoteAt(i); q > 0) {
      // Two adjacent quotes need not be the same character, and the second is the one kept. For
      // 'o''neil' the quote at index 2 is followed by one at 3, so one quote is appended and
      // reading resumes at 4; the quote at 8 has no follower and closes the string.
      size_t next = quoteAt(i + q);
      if (next == 0) return std::make_pair(value, text.substr(i + q));
      value += text.substr(i + q, next);
      i += q + next;
    } else {
      value += text[i++];
    }
  }
  // The text ran out before a closing quote.
  return std::nullopt;
}

// What PowerShell makes of the assignment `$variable = '...'` in the script; the rest of the
// line must be empty, or the value would have run on as code.
std::string psAssignment(const std::string& script, const std::string& variable) {
  // The leading newline ties the match to the start of a line, so the same name used inside
  // another command is not taken for the assignment.
  size_t at = script.find("\n$" + variable + " = ");
  if (at == std::string::npos) return "<no assignment>";
  // The 5 counts the newline, the dollar sign and the three characters of " = ".
  size_t start = at + variable.size() + 5;
  auto read = readPsString(script.substr(start));
  if (!read) return "<unterminated>";
  if (read->second.rfind("\n", 0) != 0) return "<code after the string>";
  return read->first;
}

// Creates the CAs once for the whole suite, since generating an RSA key is slow. Tests only read
// cas_.
class Ikev2Profiles : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    host::Result<host::PrivateKey> key = host::generateRsaKey(2048);
    ASSERT_FALSE(key.failed()) << key.error();
    // Both certificates use one key and differ by name. The first name carries markup characters
    // and both kinds of quote, because the Apple profile repeats it as the issuer's common name.
    for (const char* name : {"R&D <CA> \"one\" 'x'", "Second CA"}) {
      host::Result<host::Certificate> ca =
          host::selfSignCertificate({.commonName = name,
                                     .notBefore = 1767225600,
                                     .days = 10,
                                     .extensions = {{"basicConstraints", "critical,CA:TRUE"}}},
                                    *key);
      ASSERT_FALSE(ca.failed()) << ca.error();
      cas_.push_back({name, host::certificatePem(*ca).value(), derBase64(*ca)});
    }
  }

  struct Ca {
    std::string name;
    std::string pem;
    std::string derBase64;
  };
  static inline std::vector<Ca> cas_;
};

struct Who {
  std::string address;
  std::string user;
};

// An Apple device rekeys before the server would: its lifetimes are below the IKEv2
// connection's, less the most that charon rekeys early (twice its 9-minute margin).
TEST_F(Ikev2Profiles, DeviceLifetimesEndBeforeTheServers) {
  const std::string profile = appleMobileconfig({"203.0.113.7", "alice", cas_[0].pem});
  const std::string conn = ikev2Conn(Ikev2Plan::on("10.10.20", "203.0.113.7"), defaultDnsServers());
  auto minutesAfter = [](const std::string& text, const std::string& key, const std::string& end) {
    size_t at = text.find(key);
    EXPECT_NE(at, std::string::npos) << key;
    at += key.size();
    return std::stoi(text.substr(at, text.find(end, at) - at));
  };
  const std::string lifetime = "<key>LifeTimeInMinutes</key>\n          <integer>";
  const size_t child = profile.find("ChildSecurityAssociationParameters");
  const size_t ike = profile.find("IKESecurityAssociationParameters");
  ASSERT_NE(child, std::string::npos);
  ASSERT_NE(ike, std::string::npos);
  // Both sections use the same lifetime key, so the search starts at the section's own name and
  // takes the first lifetime after it.
  const int deviceChild = minutesAfter(profile.substr(child), lifetime, "<");
  const int deviceIke = minutesAfter(profile.substr(ike), lifetime, "<");
  // The four leading spaces keep this from matching inside "ikelifetime=".
  const int serverChild = minutesAfter(conn, "    lifetime=", "m");
  const int serverIke = minutesAfter(conn, "    ikelifetime=", "m");
  EXPECT_EQ(deviceChild, 40);
  EXPECT_EQ(deviceIke, 420);
  // With the device at 40 minutes, the server's lifetime must be at least 59, since 40 < 59 - 18;
  // for the IKE lifetime below, 420 requires at least 439.
  EXPECT_LT(deviceChild, serverChild - 18);
  EXPECT_LT(deviceIke, serverIke - 18);
  EXPECT_THAT(conn, HasSubstr("    rekey=yes\n"));
}

TEST_F(Ikev2Profiles, MobileconfigIsAPropertyListWithTheCaAndTheVpn) {
  const Ca& ca = cas_[0];
  for (const Who& who : std::vector<Who>{{"203.0.113.7", "alice"},
                                         {"2001:db8::7", "us\xC3\xA9r"},
                                         {"vpn&<x>\"q'.example", "o'neil & <co> \"x\""}}) {
    SCOPED_TRACE(who.address + " / " + who.user);
    Fields f = flatten(appleMobileconfig({who.address, who.user, ca.pem}), "plist");
    const std::string vpn = "PayloadContent.1.";
    const std::string ike = vpn + "IKEv2.";
    // The script prints booleans as true or false, so the "1" expected for ExtendedAuthEnabled
    // also requires an integer in the property list.
    for (const auto& [path, expected] : Fields{
             {"PayloadType", "Configuration"},
             {"PayloadContent.0.PayloadType", "com.apple.security.root"},
             {"PayloadContent.0.PayloadContent", ca.derBase64},
             {vpn + "PayloadType", "com.apple.vpn.managed"},
             {vpn + "VPNType", "IKEv2"},
             {ike + "RemoteAddress", who.address},
             {ike + "RemoteIdentifier", who.address},
             {ike + "LocalIdentifier", who.user},
             {ike + "AuthName", who.user},
             {ike + "AuthenticationMethod", "None"},
             {ike + "ExtendedAuthEnabled", "1"},
             {ike + "ServerCertificateIssuerCommonName", ca.name},
             {ike + "IKESecurityAssociationParameters.EncryptionAlgorithm", "AES-256"},
             {ike + "IKESecurityAssociationParameters.IntegrityAlgorithm", "SHA2-256"},
             {ike + "IKESecurityAssociationParameters.DiffieHellmanGroup", "14"},
             {ike + "ChildSecurityAssociationParameters.EncryptionAlgorithm", "AES-256"},
             {ike + "ChildSecurityAssociationParameters.IntegrityAlgorithm", "SHA2-256"},
             {ike + "ChildSecurityAssociationParameters.DiffieHellmanGroup", "14"},
         }) {
      // A path absent from the document reads as an empty string here and fails, as none of the
      // expected values is empty.
      EXPECT_EQ(f[path], expected) << path;
    }
    // count is used because indexing the map would insert the key and could not tell a missing
    // password from an empty one.
    EXPECT_EQ(f.count(ike + "AuthPassword"), 0u) << "the device asks for the password";
    std::set<std::string> uuids;
    for (const char* path :
         {"PayloadUUID", "PayloadContent.0.PayloadUUID", "PayloadContent.1.PayloadUUID"}) {
      EXPECT_TRUE(isUuid(f[path])) << path << ": " << f[path];
      uuids.insert(f[path]);
    }
    // A UUID shared between the profile and one of its payloads would shrink the set below three.
    EXPECT_EQ(uuids.size(), 3u);
  }
}

TEST_F(Ikev2Profiles, StrongswanProfileIsJsonForEapWithTheCa) {
  const Ca& ca = cas_[0];
  for (const Who& who : std::vector<Who>{{"203.0.113.7", "alice"},
                                         {"2001:db8::7", "us\xC3\xA9r"},
                                         {"a\"b\\c", std::string("u\x01\"ser\\")}}) {
    SCOPED_TRACE(who.address + " / " + who.user);
    Fields f = flatten(strongswanAppProfile({who.address, who.user, ca.pem}), "json");
    std::set<std::string> paths;
    // Paths are gathered before any lookup with [], which would add missing keys to the map.
    // Comparing the whole set also rejects an extra leaf, such as a stored password.
    for (const auto& [path, value] : f) paths.insert(path);
    EXPECT_EQ(paths, (std::set<std::string>{"uuid", "name", "type", "remote.addr", "remote.cert",
                                            "local.eap_id"}));
    EXPECT_TRUE(isUuid(f["uuid"])) << f["uuid"];
    EXPECT_EQ(f["type"], "ikev2-eap");
    EXPECT_EQ(f["remote.addr"], who.address);
    EXPECT_EQ(f["remote.cert"], ca.derBase64);
    EXPECT_EQ(f["local.eap_id"], who.user);
  }
}

// The hub reads the main account's name back from its profile; a name that JSON had to escape
// is no name it wrote.
TEST_F(Ikev2Profiles, AndroidProfileUserReadsBackTheName) {
  for (const std::string user : {"alice", "carol@corp.example", "c.a_r+o-l"}) {
    EXPECT_EQ(androidProfileUser(strongswanAppProfile({"203.0.113.7", user, cas_[0].pem})), user);
  }
  // JSON writes this backslash as two characters, which makes the name one that is not read back.
  EXPECT_EQ(androidProfileUser(strongswanAppProfile({"203.0.113.7", "a\\b", cas_[0].pem})),
            std::nullopt);
  EXPECT_EQ(androidProfileUser("{}"), std::nullopt);
}

TEST_F(Ikev2Profiles, WindowsScriptKeepsEveryValueInsideItsString) {
  // The values hold straight and typographic quotes, alone and side by side, along with $( ) and
  // backticks, which PowerShell leaves alone inside single quotes and which must therefore arrive
  // unchanged.
  for (const Who& who :
       std::vector<Who>{{"203.0.113.7", "alice"},
                        {"203.0.113.7'; calc; '", "o'neil"},
                        {"2001:db8::7", "x\xE2\x80\x99; Remove-Item -Recurse C:\\; \xE2\x80\x98"},
                        {"\xE2\x80\x9A\xE2\x80\x9B''", "$(calc) `n \"quoted\" us\xC3\xA9r"}}) {
    SCOPED_TRACE(who.address + " / " + who.user);
    std::string script = windowsVpnScript({who.address, who.user, cas_[0].pem});
    // Windows PowerShell 5.1 reads a script without a byte order mark in the ANSI code page,
    // where UTF-8 bytes 0x91/0x92 would be typographic quotes.
    EXPECT_EQ(script.rfind("\xEF\xBB\xBF", 0), 0u);
    EXPECT_EQ(psAssignment(script, "server"), who.address);
    EXPECT_EQ(psAssignment(script, "user"), who.user);
    EXPECT_THAT(psAssignment(script, "name"), HasSubstr(who.address));
  }
}

TEST_F(Ikev2Profiles, WindowsScriptTrustsTheCaAndAddsAStrongIkev2Connection) {
  std::string script = windowsVpnScript({"203.0.113.7", "alice", cas_[0].pem});
  for (const char* line :
       {"Import-Certificate -FilePath $caFile -CertStoreLocation Cert:\\LocalMachine\\Root",
        "\nAdd-VpnConnection -Name $name -ServerAddress $server -TunnelType Ikev2 "
        "-AuthenticationMethod Eap -EncryptionLevel Required -AllUserConnection",
        "\nSet-VpnConnectionIPsecConfiguration -ConnectionName $name -AllUserConnection "
        "-AuthenticationTransformConstants SHA256128 -CipherTransformConstants AES256 "
        "-EncryptionMethod AES256 -IntegrityCheckMethod SHA256 -DHGroup Group14 -PfsGroup None "
        "-Force\n"}) {
    EXPECT_THAT(script, HasSubstr(line));
  }
  // The certificate sits in a single-quoted here-string, which opens with @' at a line's end and
  // closes with '@ at a line's start. Skipping 3 characters passes the opener, and the length
  // keeps the newline before the closer: with begin 10 and end 50, 38 characters from 13 run
  // through index 50, so the PEM text keeps its final newline.
  size_t begin = script.find("@'\n");
  size_t end = script.find("\n'@\n");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  host::Result<host::Certificate> embedded =
      host::parseCertificatePem(script.substr(begin + 3, end - begin - 2));
  ASSERT_FALSE(embedded.failed()) << embedded.error();
  // Comparing the DER form checks the certificate itself, whatever the PEM line layout.
  EXPECT_EQ(derBase64(*embedded), cas_[0].derBase64);
}

// The output may depend on nothing but the three values, so no clock or random source. The sandbox
// tests rely on this when they build a profile again and compare it with the file on disk.
TEST_F(Ikev2Profiles, SameValuesGiveTheSameBytes) {
  for (auto* profile : {appleMobileconfig, strongswanAppProfile, windowsVpnScript}) {
    Ikev2ProfileValues v{"203.0.113.7", "alice", cas_[0].pem};
    Ikev2ProfileValues again = v;
    EXPECT_EQ(profile(v), profile(again));
  }
}

// A device replaces a profile with the same identity (Apple: PayloadIdentifier; strongSwan
// app: uuid). A new CA must replace the old profile; another user must not.
TEST_F(Ikev2Profiles, IdentityFollowsServerAndUserWhileUuidsFollowTheContent) {
  const Ikev2ProfileValues base{"203.0.113.7", "alice", cas_[0].pem};
  // Each case changes one field of base, so a difference in the result can be traced to that
  // field.
  struct {
    const char* name;
    Ikev2ProfileValues other;
    bool sameIdentity;
  } cases[] = {
      {"another CA", {"203.0.113.7", "alice", cas_[1].pem}, true},
      {"another user", {"203.0.113.7", "bob", cas_[0].pem}, false},
      {"another server", {"203.0.113.8", "alice", cas_[0].pem}, false},
  };
  Fields apple = flatten(appleMobileconfig(base), "plist");
  Fields app = flatten(strongswanAppProfile(base), "json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fields otherApple = flatten(appleMobileconfig(c.other), "plist");
    Fields otherApp = flatten(strongswanAppProfile(c.other), "json");
    // Comparing the equality itself with the flag checks both directions: the identity must stay
    // for another CA and must change for another user or server.
    EXPECT_EQ(otherApple["PayloadIdentifier"] == apple["PayloadIdentifier"], c.sameIdentity);
    EXPECT_EQ(otherApp["uuid"] == app["uuid"], c.sameIdentity);
    for (const char* path :
         {"PayloadUUID", "PayloadContent.0.PayloadUUID", "PayloadContent.1.PayloadUUID"}) {
      // All three Apple UUIDs must differ in every case, even that of the CA payload when only the
      // user changes and the certificate is the same.
      EXPECT_NE(otherApple[path], apple[path]) << path;
    }
  }
}

}  // namespace
}  // namespace vpn
