#include "host/text.h"

#include <charconv>

#include <cstdint>

namespace host {
namespace {

bool isSpaceRune(char32_t r) {
  switch (r) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Decodes the rune starting at text[i]; returns its length, or 0 when the bytes are not
// a well-formed sequence (such bytes are never white space). Overlong forms count as
// malformed: "\xC0\xA0" is not a space.
size_t decodeAt(std::string_view text, size_t i, char32_t& r) {
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  auto b = static_cast<uint8_t>(text[i]);
  if (b < 0x80) {
    r = b;
    return 1;
  }
  size_t len = b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > text.size()) return 0;
  char32_t v = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<uint8_t>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    v = (v << 6) | (c & 0x3F);
  }
  if (v < kShortest[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  r = v;
  return len;
}

// Start of the rune that ends just before text[end].
size_t runeStartBefore(std::string_view text, size_t end) {
  size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t r;
    size_t len = decodeAt(text, begin, r);
    if (len == 0 || !isSpaceRune(r)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = runeStartBefore(text, end);
    char32_t r;
    size_t len = decodeAt(text, start, r);
    if (len == 0 || start + len != end || !isSpaceRune(r)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimBlank(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> cutAtLineFeeds(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const size_t end = text.find('\n');
    pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out = cutAtLineFeeds(text);
  if (out.back().empty()) out.pop_back();
  return out;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool isDottedOctets(std::string_view text, int count) {
  for (int n = 0; n < count; ++n) {
    if (n > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    int value = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + (text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text.front() == '0')) {
      return false;
    }
    text.remove_prefix(digits);
  }
  return text.empty();
}

bool isDecimalIn(std::string_view text, int low, int high) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && text.front() != '-' && text.front() != '+' && ec == std::errc() &&
         end == text.data() + text.size() && value >= low && value <= high &&
         !(text.size() > 1 && text.front() == '0');
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string bracketed(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  return out + "]";
}

bool isDnsName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  int labels = 0;
  bool lastAllDigits = false;
  while (true) {
    const size_t dot = text.find('.');
    const std::string_view label = text.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    lastAllDigits = true;
    for (char c : label) {
      const bool digit = c >= '0' && c <= '9';
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!digit && !letter && c != '-') return false;
      lastAllDigits = lastAllDigits && digit;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return labels >= 2 && !lastAllDigits;
}

bool isIpv4OrDnsName(std::string_view text) {
  return isDottedOctets(text, 4) || isDnsName(text);
}

}  // namespace host
