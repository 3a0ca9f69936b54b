#pragma once

// Keys and X.509 certificates made and read in-process with libcrypto. Generic: which names,
// lifetimes and extensions a certificate carries is the caller's choice.

#include <openssl/types.h>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"

namespace host {

struct PrivateKeyFree {
  void operator()(EVP_PKEY* key) const;
};
struct CertificateFree {
  void operator()(X509* cert) const;
};
using PrivateKey = std::unique_ptr<EVP_PKEY, PrivateKeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

Result<PrivateKey> generateRsaKey(int bits);

// PKCS#8, unencrypted ("BEGIN PRIVATE KEY").
Result<std::string> privateKeyPem(const PrivateKey& key);
// An encrypted key fails rather than asking for a pass phrase on the terminal.
Result<PrivateKey> parsePrivateKeyPem(std::string_view pem);

// One v3 extension in the syntax of x509v3_config(5): {"basicConstraints", "critical,CA:TRUE"},
// {"subjectAltName", "IP:192.0.2.1,DNS:vpn.example"}, {"subjectKeyIdentifier", "hash"}.
// They are added in order, so a subjectKeyIdentifier goes before an authorityKeyIdentifier.
struct CertificateExtension {
  std::string name;
  std::string value;
};

struct CertificateFields {
  std::string commonName;  // the whole subject
  time_t notBefore = 0;
  int days = 0;  // notAfter = notBefore + days
  std::vector<CertificateExtension> extensions;
};

// Version 3, a random positive 16-byte serial, signed with SHA-256.
Result<Certificate> selfSignCertificate(const CertificateFields& fields, const PrivateKey& key);
Result<Certificate> issueCertificate(const CertificateFields& fields, const PrivateKey& subjectKey,
                                     const Certificate& caCert, const PrivateKey& caKey);

Result<std::string> certificatePem(const Certificate& cert);
// The first certificate in `pem`.
Result<Certificate> parseCertificatePem(std::string_view pem);

Result<std::string> subjectCommonName(const Certificate& cert);

struct SubjectAltNames {
  std::vector<std::string> ipAddresses;  // as inet_ntop writes them
  std::vector<std::string> dnsNames;
};
SubjectAltNames subjectAltNames(const Certificate& cert);

Result<time_t> notAfter(const Certificate& cert);

bool keyMatchesCertificate(const PrivateKey& key, const Certificate& cert);
// `cert` names `ca` as its issuer and carries a valid signature by the CA's key. Validity dates
// are not looked at.
bool signedBy(const Certificate& cert, const Certificate& ca);

}  // namespace host
