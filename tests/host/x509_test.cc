#include "host/x509.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace host {
namespace {

constexpr time_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

class X509 : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Result<PrivateKey> made = generateRsaKey(2048);
    ASSERT_FALSE(made.failed()) << made.error();
    key_ = std::move(made).value();
  }
  static void TearDownTestSuite() { key_.reset(); }

  static inline PrivateKey key_;
};

TEST_F(X509, ReadsBackWhatTheCallerPutIn) {
  Result<Certificate> cert = selfSignCertificate(
      {.commonName = "caf\xC3\xA9 vpn",
       .notBefore = kNow,
       .days = 3,
       .extensions = {{"subjectAltName", "IP:2001:DB8:0:0::7,IP:192.0.2.1,DNS:vpn.example"}}},
      key_);
  ASSERT_FALSE(cert.failed()) << cert.error();
  Result<Certificate> reread = parseCertificatePem(certificatePem(*cert).value());
  ASSERT_FALSE(reread.failed()) << reread.error();

  EXPECT_EQ(subjectCommonName(*reread).valueOr("?"), "caf\xC3\xA9 vpn");
  SubjectAltNames san = subjectAltNames(*reread);
  EXPECT_EQ(san.ipAddresses, (std::vector<std::string>{"2001:db8::7", "192.0.2.1"}));
  EXPECT_EQ(san.dnsNames, std::vector<std::string>{"vpn.example"});
  EXPECT_EQ(notAfter(*reread).valueOr(0), kNow + 3 * 24 * 60 * 60);

  Result<PrivateKey> key = parsePrivateKeyPem(privateKeyPem(key_).value());
  ASSERT_FALSE(key.failed()) << key.error();
  EXPECT_TRUE(keyMatchesCertificate(*key, *reread));
  EXPECT_TRUE(signedBy(*reread, *reread));
}

TEST_F(X509, FailuresNameTheStepAndLibcryptosReason) {
  Result<Certificate> badExtension = selfSignCertificate(
      {.commonName = "x", .notBefore = kNow, .days = 1, .extensions = {{"keyUsage", "nonsense"}}},
      key_);
  struct {
    std::string error;
    std::string expectedStart;
  } cases[] = {
      {parseCertificatePem("no certificate here").status().error(), "x509: read the certificate: "},
      {parsePrivateKeyPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
           .status()
           .error(),
       "x509: read the private key: "},
      {badExtension.status().error(), "x509: add keyUsage \"nonsense\": "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.rfind(c.expectedStart, 0), 0u) << c.error;
    EXPECT_GT(c.error.size(), c.expectedStart.size()) << "no reason given: " << c.error;
  }
}

TEST_F(X509, EncryptedKeyFailsInsteadOfAskingForAPassPhrase) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  static const char kPass[] = "secret";
  ASSERT_EQ(
      PEM_write_bio_PrivateKey(bio.get(), key_.get(), EVP_aes_256_cbc(),
                               reinterpret_cast<const unsigned char*>(kPass), 6, nullptr, nullptr),
      1);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  EXPECT_TRUE(parsePrivateKeyPem(std::string(data, size_t(n))).failed());
}

}  // namespace
}  // namespace host
