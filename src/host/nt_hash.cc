#include "host/nt_hash.h"

// MD4 is only in OpenSSL 3's legacy provider through EVP, which a server may not load; the
// digest's own functions are still in libcrypto.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md4.h>

#include <fmt/format.h>

namespace host {
namespace {

// The next character of `s` from `i`, moving `i` past it.
char32_t nextCharacter(std::string_view s, size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  const int more = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
  if (more == 0 || i + more >= s.size()) {
    ++i;
    return lead;
  }
  char32_t c = lead & (0x3F >> more);
  for (int k = 1; k <= more; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return lead;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms and surrogates are no characters.
  if ((more == 2 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) || (more == 3 && c < 0x10000) ||
      c > 0x10FFFF) {
    ++i;
    return lead;
  }
  i += more + 1;
  return c;
}

}  // namespace

std::string ntHash(std::string_view password) {
  std::string utf16;
  for (size_t i = 0; i < password.size();) {
    char32_t c = nextCharacter(password, i);
    auto unit = [&](char32_t u) {
      utf16 += static_cast<char>(u & 0xFF);
      utf16 += static_cast<char>(u >> 8);
    };
    if (c < 0x10000) {
      unit(c);
    } else {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    }
  }
  unsigned char digest[MD4_DIGEST_LENGTH];
  MD4(reinterpret_cast<const unsigned char*>(utf16.data()), utf16.size(), digest);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02X}", b);
  return hex;
}

}  // namespace host
