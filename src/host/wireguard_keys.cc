#include "host/wireguard_keys.h"

#include <openssl/evp.h>

#include <memory>

namespace host {
namespace {

constexpr size_t kKeyBytes = 32;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::string base64(const unsigned char* bytes, size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(n));
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

Result<std::string> publicOf(EVP_PKEY* key) {
  unsigned char raw[kKeyBytes];
  size_t n = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &n) != 1 || n != kKeyBytes) {
    return Result<std::string>::failure("X25519: no public key");
  }
  return base64(raw, n);
}

}  // namespace

Result<WireguardKeys> newWireguardKeys() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  if (!key) return Result<WireguardKeys>::failure("X25519: no key made");
  unsigned char raw[kKeyBytes];
  size_t n = sizeof raw;
  if (EVP_PKEY_get_raw_private_key(key.get(), raw, &n) != 1 || n != kKeyBytes) {
    return Result<WireguardKeys>::failure("X25519: no private key");
  }
  auto pub = publicOf(key.get());
  if (pub.failed()) return Result<WireguardKeys>::failure(pub.error());
  WireguardKeys keys{base64(raw, n), std::move(pub).value()};
  OPENSSL_cleanse(raw, sizeof raw);
  return keys;
}

Result<std::string> wireguardPublicKey(std::string_view privateKey) {
  unsigned char raw[kKeyBytes + 3];
  if (privateKey.size() != 44 || privateKey.back() != '=' ||
      EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(privateKey.data()), 44) != 33) {
    return Result<std::string>::failure("not a WireGuard key");
  }
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw, kKeyBytes));
  OPENSSL_cleanse(raw, sizeof raw);
  if (!key) return Result<std::string>::failure("not a WireGuard key");
  return publicOf(key.get());
}

}  // namespace host
