#include "vpn/ikev2/certificates.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The certificates are read back with libcrypto directly, not through host/x509, so that a
// mistake shared by the writer and the reader cannot hide.

namespace vpn {
namespace {

constexpr time_t kNow = 1767225600;  // 2026-01-01T00:00:00Z
constexpr time_t kDay = 24 * 60 * 60;

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

X509Ptr readCert(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                BIO_free);
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
}

KeyPtr readKey(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                BIO_free);
  return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
}

bool critical(X509* cert, int nid) {
  int index = X509_get_ext_by_NID(cert, nid, -1);
  return index >= 0 && X509_EXTENSION_get_critical(X509_get_ext(cert, index)) == 1;
}

bool isCa(X509* cert) {
  std::unique_ptr<BASIC_CONSTRAINTS, decltype(&BASIC_CONSTRAINTS_free)> bc(
      static_cast<BASIC_CONSTRAINTS*>(
          X509_get_ext_d2i(cert, NID_basic_constraints, nullptr, nullptr)),
      BASIC_CONSTRAINTS_free);
  return bc && bc->ca;
}

std::set<std::string> extendedKeyUsages(X509* cert) {
  std::unique_ptr<EXTENDED_KEY_USAGE, decltype(&EXTENDED_KEY_USAGE_free)> eku(
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)),
      EXTENDED_KEY_USAGE_free);
  std::set<std::string> oids;
  for (int i = 0; eku && i < sk_ASN1_OBJECT_num(eku.get()); ++i) {
    char text[80];
    OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(eku.get(), i), 1);
    oids.insert(text);
  }
  return oids;
}

struct AltNames {
  std::vector<std::string> ipBytes;  // raw, as in the certificate
  std::vector<std::string> dns;
};

AltNames altNames(X509* cert) {
  std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)),
      GENERAL_NAMES_free);
  AltNames out;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    const ASN1_STRING* value = name->type == GEN_IPADD ? name->d.iPAddress : name->d.ia5;
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     ASN1_STRING_length(value));
    if (name->type == GEN_IPADD) out.ipBytes.push_back(text);
    if (name->type == GEN_DNS) out.dns.push_back(text);
  }
  return out;
}

std::string ipBytes(const std::string& address) {
  unsigned char bytes[16];
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return std::string(bytes, bytes + 4);
  if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) return std::string(bytes, bytes + 16);
  return "";
}

std::string commonName(X509* cert) {
  char text[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, text, sizeof text);
  return text;
}

// Whole days and seconds from `from` to the certificate time.
std::pair<int, int> sinceNow(const ASN1_TIME* t) {
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> now(ASN1_TIME_set(nullptr, kNow),
                                                            ASN1_TIME_free);
  int days = -1, seconds = -1;
  ASN1_TIME_diff(&days, &seconds, now.get(), t);
  return {days, seconds};
}

// A chain check as a relying party does it, at a time inside the validity.
bool verifiesWithStore(X509* cert, X509* ca) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  X509_STORE_add_cert(store.get(), ca);
  X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr);
  X509_STORE_CTX_set_time(ctx.get(), 0, kNow + kDay);
  return X509_verify_cert(ctx.get()) == 1;
}

// Key generation takes a while; every test reads the same two sets.
class Ikev2Certificates : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* address : {"203.0.113.7", "2001:db8::7"}) {
      host::Result<Ikev2Credentials> made = makeIkev2Credentials(address, address, kNow);
      ASSERT_FALSE(made.failed()) << made.error();
      made_.emplace(address, made.value());
    }
  }

  static const Ikev2Credentials& of(const std::string& address) { return made_.at(address); }
  static std::vector<std::string> addresses() { return {"203.0.113.7", "2001:db8::7"}; }

  static inline std::map<std::string, Ikev2Credentials> made_;
};

TEST_F(Ikev2Certificates, CaIsASelfSignedRsa3072CaForTenYears) {
  for (const std::string& address : addresses()) {
    SCOPED_TRACE(address);
    X509Ptr ca = readCert(of(address).caCertPem);
    ASSERT_TRUE(ca);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(ca.get())), 3072);
    EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(ca.get())), EVP_PKEY_RSA);
    EXPECT_TRUE(isCa(ca.get()));
    EXPECT_TRUE(critical(ca.get(), NID_basic_constraints));
    EXPECT_EQ(X509_get_key_usage(ca.get()), uint32_t(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
    EXPECT_TRUE(critical(ca.get(), NID_key_usage));
    EXPECT_EQ(X509_get_signature_nid(ca.get()), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_verify(ca.get(), X509_get0_pubkey(ca.get())), 1);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(ca.get()), X509_get_issuer_name(ca.get())), 0);
    EXPECT_EQ(commonName(ca.get()), "vpn-installer CA " + address);
    // A day early, for devices whose clock is behind; ten years in all.
    EXPECT_EQ(sinceNow(X509_get0_notBefore(ca.get())), std::make_pair(-1, 0));
    EXPECT_EQ(sinceNow(X509_get0_notAfter(ca.get())), std::make_pair(3649, 0));
  }
}

TEST_F(Ikev2Certificates, ServerCertificateNamesTheAddressForEveryClient) {
  for (const std::string& address : addresses()) {
    SCOPED_TRACE(address);
    X509Ptr server = readCert(of(address).serverCertPem);
    ASSERT_TRUE(server);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(server.get())), 2048);
    EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(server.get())), EVP_PKEY_RSA);
    EXPECT_FALSE(isCa(server.get()));
    EXPECT_EQ(commonName(server.get()), address);
    AltNames san = altNames(server.get());
    EXPECT_EQ(san.ipBytes, std::vector<std::string>{ipBytes(address)});
    EXPECT_EQ(san.dns, std::vector<std::string>{address});
    EXPECT_EQ(extendedKeyUsages(server.get()),
              (std::set<std::string>{"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.8.2.2"}));
    EXPECT_EQ(X509_get_key_usage(server.get()),
              uint32_t(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
    EXPECT_EQ(X509_get_signature_nid(server.get()), NID_sha256WithRSAEncryption);
    EXPECT_EQ(sinceNow(X509_get0_notBefore(server.get())), std::make_pair(-1, 0));
    EXPECT_EQ(sinceNow(X509_get0_notAfter(server.get())), std::make_pair(824, 0));
  }
}

TEST_F(Ikev2Certificates, ServerCertificateChainsToItsCa) {
  for (const std::string& address : addresses()) {
    SCOPED_TRACE(address);
    X509Ptr ca = readCert(of(address).caCertPem);
    X509Ptr server = readCert(of(address).serverCertPem);
    ASSERT_TRUE(ca && server);
    EXPECT_TRUE(verifiesWithStore(server.get(), ca.get()));
    EXPECT_EQ(ASN1_OCTET_STRING_cmp(X509_get0_authority_key_id(server.get()),
                                    X509_get0_subject_key_id(ca.get())),
              0);
  }
  X509Ptr otherCa = readCert(of("2001:db8::7").caCertPem);
  X509Ptr server = readCert(of("203.0.113.7").serverCertPem);
  EXPECT_FALSE(verifiesWithStore(server.get(), otherCa.get()));
}

TEST_F(Ikev2Certificates, SerialNumbersArePositiveSixteenRandomBytes) {
  std::set<std::string> seen;
  for (const std::string& address : addresses()) {
    for (const std::string* pem : {&of(address).caCertPem, &of(address).serverCertPem}) {
      X509Ptr cert = readCert(*pem);
      ASSERT_TRUE(cert);
      std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(
          ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr), BN_free);
      EXPECT_FALSE(BN_is_negative(serial.get()));
      EXPECT_EQ(BN_num_bytes(serial.get()), 16);
      std::unique_ptr<char, void (*)(char*)> hex(BN_bn2hex(serial.get()),
                                                 [](char* p) { OPENSSL_free(p); });
      seen.insert(hex.get());
    }
  }
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(Ikev2Certificates, OnlyTheServerKeyLeavesTheCall) {
  for (const std::string& address : addresses()) {
    SCOPED_TRACE(address);
    const Ikev2Credentials& made = of(address);
    EXPECT_EQ(made.caCertPem.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(made.serverCertPem.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(made.serverKeyPem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(made.serverKeyPem.find("PRIVATE KEY", 28), made.serverKeyPem.rfind("PRIVATE KEY"))
        << "a second key";
    KeyPtr key = readKey(made.serverKeyPem);
    X509Ptr server = readCert(made.serverCertPem);
    X509Ptr ca = readCert(made.caCertPem);
    ASSERT_TRUE(key && server && ca);
    EXPECT_EQ(EVP_PKEY_eq(key.get(), X509_get0_pubkey(server.get())), 1);
    EXPECT_NE(EVP_PKEY_eq(key.get(), X509_get0_pubkey(ca.get())), 1);
  }
}

TEST_F(Ikev2Certificates, KeepRule) {
  const Ikev2Credentials& v4 = of("203.0.113.7");
  const Ikev2Credentials& v6 = of("2001:db8::7");
  // Named: kept for the name, whatever the address now is.
  static const Ikev2Credentials named =
      makeIkev2Credentials("vpn.example.com", "203.0.113.7", kNow).value();
  // The certificate ends 825 days after it begins, a day before it was made.
  const time_t lastKeptSecond = kNow + (825 - 1 - 30) * kDay - 1;
  struct Case {
    const char* name;
    Ikev2Credentials existing;
    std::string address;
    time_t now;
    bool kept;
  } cases[] = {
      {"as made", v4, "203.0.113.7", kNow, true},
      {"IPv6 as made", v6, "2001:db8::7", kNow, true},
      {"IPv6 written another way", v6, "2001:DB8:0::7", kNow, false},
      {"just over 30 days left", v4, "203.0.113.7", lastKeptSecond, true},
      {"30 days left", v4, "203.0.113.7", lastKeptSecond + 1, false},
      {"another address", v4, "203.0.113.8", kNow, false},
      {"fallback address", v4, "127.0.0.1", kNow, false},
      {"named, as made", named, "vpn.example.com", kNow, true},
      {"named, asked for its address", named, "203.0.113.7", kNow, false},
      {"garbage certificate",
       {v4.caCertPem, "not a certificate", v4.serverKeyPem},
       "203.0.113.7",
       kNow,
       false},
      {"garbage CA",
       {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", v4.serverCertPem,
        v4.serverKeyPem},
       "203.0.113.7",
       kNow,
       false},
      {"garbage key", {v4.caCertPem, v4.serverCertPem, ""}, "203.0.113.7", kNow, false},
      {"key of another certificate",
       {v4.caCertPem, v4.serverCertPem, v6.serverKeyPem},
       "203.0.113.7",
       kNow,
       false},
      {"signed by another CA",
       {v6.caCertPem, v4.serverCertPem, v4.serverKeyPem},
       "203.0.113.7",
       kNow,
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keepIkev2Credentials(c.existing, c.address, c.now), c.kept) << c.name;
  }
}

// The fleet's one CA: what it issues for two servers chains to it, and only its own key makes
// it usable.
TEST(Ikev2Authority, IssuesEveryServersCertificate) {
  const Ikev2Authority ca = makeIkev2Authority("203.0.113.7", kNow).value();
  EXPECT_TRUE(authorityUsable(ca));
  X509Ptr caCert = readCert(ca.certPem);
  ASSERT_TRUE(caCert);
  EXPECT_TRUE(isCa(caCert.get()));
  for (const char* name : {"203.0.113.7", "lyon.vpn.example"}) {
    SCOPED_TRACE(name);
    const Ikev2Credentials issued = issueIkev2Credentials(ca, name, name, kNow).value();
    EXPECT_EQ(issued.caCertPem, ca.certPem);
    X509Ptr server = readCert(issued.serverCertPem);
    ASSERT_TRUE(server);
    EXPECT_EQ(X509_verify(server.get(), X509_get0_pubkey(caCert.get())), 1);
    EXPECT_TRUE(keepIkev2Credentials(issued, name, kNow));
    EXPECT_EQ(issued.serverKeyPem.find(ca.keyPem), std::string::npos);
  }
  const Ikev2Authority other = makeIkev2Authority("198.51.100.1", kNow).value();
  EXPECT_FALSE(authorityUsable({ca.certPem, other.keyPem}));
  EXPECT_FALSE(authorityUsable({ca.certPem, ""}));
  // A key that is not the CA's signs nothing the CA's certificate proves.
  auto mismatched = issueIkev2Credentials({ca.certPem, other.keyPem}, "a.example", "a.example", kNow);
  EXPECT_TRUE(mismatched.failed() || !keepIkev2Credentials(*mismatched, "a.example", kNow));
}

TEST(Ikev2CertificateAddress, RefusesWhatIsNeitherAnIpNorAHostName) {
  // A comma would add a name of the caller's choice to the subjectAltName list.
  for (std::string address : {std::string(""), std::string("203.0.113.7,DNS:evil.example"),
                              std::string("a b"), std::string("203.0.113.7\0x", 13)}) {
    host::Result<Ikev2Credentials> made = makeIkev2Credentials(address, address, kNow);
    ASSERT_TRUE(made.failed()) << address;
    EXPECT_NE(made.error().find("neither an IP address nor a host name"), std::string::npos);
  }
}

}  // namespace
}  // namespace vpn
