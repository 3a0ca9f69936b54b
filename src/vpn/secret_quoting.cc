#include "vpn/secret_quoting.h"

namespace vpn {
namespace {

bool needsQuoting(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '"':
    case '\'':
    case '\\':
    case '#':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string chapWord(std::string_view value) {
  bool quote = false;
  for (char c : value) quote = quote || needsQuoting(c);
  if (!quote) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string pskSecret(std::string_view key) {
  if (key.find('"') == std::string_view::npos) return "\"" + std::string(key) + "\"";
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out = "0x";
  for (char c : key) {
    auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

}  // namespace vpn
