#include "host/x509.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>

#include "host/random.h"

namespace host {

void PrivateKeyFree::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}
void CertificateFree::operator()(X509* cert) const {
  X509_free(cert);
}

namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free_all)>;
using BigNum = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using Extension = std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)>;
using GeneralNames = std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)>;

// The oldest error on this thread's queue, which names the cause; the queue is emptied so
// that a later failure does not report this one.
std::string takeOpensslError() {
  unsigned long code = ERR_get_error();
  std::string text = "unknown error";
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    if (reason) {
      text = reason;
    } else {
      char buf[256];
      ERR_error_string_n(code, buf, sizeof buf);
      text = buf;
    }
  }
  ERR_clear_error();
  return text;
}

std::string errorText(std::string_view what) {
  return "x509: " + std::string(what) + ": " + takeOpensslError();
}

template <class T>
Result<T> failure(std::string_view what) {
  return Result<T>::failure(errorText(what));
}

// Refuses to decrypt: with no callback, libcrypto would prompt on the terminal.
int noPassphrase(char*, int, int, void*) {
  return 0;
}

Result<Bio> readBio(std::string_view text) {
  if (text.size() > INT_MAX) return Result<Bio>::failure("x509: read PEM: too long");
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free_all);
  if (!bio) return failure<Bio>("read PEM");
  return bio;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

Status setRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (Status random = secureRandomBytes(bytes, sizeof bytes); random.failed()) {
    return Status::failure("x509: serial number: " + random.error());
  }
  // Positive, and always 16 bytes long once encoded.
  bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7f) | 0x40);
  BigNum serial(BN_bin2bn(bytes, sizeof bytes, nullptr), BN_free);
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert))) {
    return Status::failure(errorText("set the serial number"));
  }
  return Status::success();
}

// `issuer` null: self-signed.
Result<Certificate> buildCertificate(const CertificateFields& fields, const PrivateKey& subjectKey,
                                     X509* issuer, const PrivateKey& signingKey) {
  ERR_clear_error();
  Certificate cert(X509_new());
  if (!cert) return failure<Certificate>("make a certificate");
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1) {
    return failure<Certificate>("set the version");
  }
  if (Status serial = setRandomSerial(cert.get()); serial.failed()) {
    return Result<Certificate>::failure(serial.error());
  }
  time_t notBefore = fields.notBefore;
  if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), notBefore) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), fields.days, 0, &notBefore)) {
    return failure<Certificate>("set the validity");
  }
  X509_NAME* subject = X509_get_subject_name(cert.get());
  const auto* cn = reinterpret_cast<const unsigned char*>(fields.commonName.data());
  if (fields.commonName.size() > INT_MAX ||
      X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8, cn,
                                 static_cast<int>(fields.commonName.size()), -1, 0) != 1) {
    return failure<Certificate>("set the common name \"" + fields.commonName + "\"");
  }
  if (X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject) != 1 ||
      X509_set_pubkey(cert.get(), subjectKey.get()) != 1) {
    return failure<Certificate>("set the issuer and key");
  }

  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const CertificateExtension& e : fields.extensions) {
    Extension ext(X509V3_EXT_nconf(nullptr, &ctx, e.name.c_str(), e.value.c_str()),
                  X509_EXTENSION_free);
    if (!ext || X509_add_ext(cert.get(), ext.get(), -1) != 1) {
      return failure<Certificate>("add " + e.name + " \"" + e.value + "\"");
    }
  }

  if (X509_sign(cert.get(), signingKey.get(), EVP_sha256()) <= 0) {
    return failure<Certificate>("sign the certificate");
  }
  return cert;
}

}  // namespace

Result<PrivateKey> generateRsaKey(int bits) {
  ERR_clear_error();
  PrivateKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
  if (!key) return failure<PrivateKey>("generate an RSA key of " + std::to_string(bits) + " bits");
  return key;
}

Result<std::string> privateKeyPem(const PrivateKey& key) {
  ERR_clear_error();
  Bio bio(BIO_new(BIO_s_mem()), BIO_free_all);
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return failure<std::string>("write the private key");
  }
  return bioText(bio.get());
}

Result<PrivateKey> parsePrivateKeyPem(std::string_view pem) {
  ERR_clear_error();
  Result<Bio> bio = readBio(pem);
  if (bio.failed()) return Result<PrivateKey>::failure(bio.error());
  PrivateKey key(PEM_read_bio_PrivateKey(bio->get(), nullptr, noPassphrase, nullptr));
  if (!key) return failure<PrivateKey>("read the private key");
  return key;
}

Result<Certificate> selfSignCertificate(const CertificateFields& fields, const PrivateKey& key) {
  return buildCertificate(fields, key, nullptr, key);
}

Result<Certificate> issueCertificate(const CertificateFields& fields, const PrivateKey& subjectKey,
                                     const Certificate& caCert, const PrivateKey& caKey) {
  return buildCertificate(fields, subjectKey, caCert.get(), caKey);
}

Result<std::string> certificatePem(const Certificate& cert) {
  ERR_clear_error();
  Bio bio(BIO_new(BIO_s_mem()), BIO_free_all);
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) {
    return failure<std::string>("write the certificate");
  }
  return bioText(bio.get());
}

Result<Certificate> parseCertificatePem(std::string_view pem) {
  ERR_clear_error();
  Result<Bio> bio = readBio(pem);
  if (bio.failed()) return Result<Certificate>::failure(bio.error());
  Certificate cert(PEM_read_bio_X509(bio->get(), nullptr, noPassphrase, nullptr));
  if (!cert) return failure<Certificate>("read the certificate");
  return cert;
}

Result<std::string> subjectCommonName(const Certificate& cert) {
  const X509_NAME* subject = X509_get_subject_name(cert.get());
  int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return Result<std::string>::failure("x509: the subject has no common name");
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, value);
  if (n < 0) return failure<std::string>("read the common name");
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return text;
}

SubjectAltNames subjectAltNames(const Certificate& cert) {
  SubjectAltNames out;
  GeneralNames names(static_cast<GENERAL_NAMES*>(
                         X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)),
                     GENERAL_NAMES_free);
  ERR_clear_error();
  if (!names) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING* dns = name->d.dNSName;
      out.dnsNames.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                static_cast<size_t>(ASN1_STRING_length(dns)));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* ip = name->d.iPAddress;
      int length = ASN1_STRING_length(ip);
      int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : AF_UNSPEC;
      char text[INET6_ADDRSTRLEN];
      if (family != AF_UNSPEC && inet_ntop(family, ASN1_STRING_get0_data(ip), text, sizeof text)) {
        out.ipAddresses.emplace_back(text);
      }
    }
  }
  return out;
}

Result<time_t> notAfter(const Certificate& cert) {
  struct tm tm {};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &tm) != 1) {
    return failure<time_t>("read notAfter");
  }
  return timegm(&tm);
}

bool keyMatchesCertificate(const PrivateKey& key, const Certificate& cert) {
  const EVP_PKEY* certKey = X509_get0_pubkey(cert.get());
  bool match = certKey && EVP_PKEY_eq(certKey, key.get()) == 1;
  ERR_clear_error();
  return match;
}

bool signedBy(const Certificate& cert, const Certificate& ca) {
  EVP_PKEY* caKey = X509_get0_pubkey(ca.get());
  bool ok = caKey && X509_check_issued(ca.get(), cert.get()) == X509_V_OK &&
            X509_verify(cert.get(), caKey) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace host
