#include "host/quoting.h"

#include <fmt/format.h>

#include "host/text.h"

namespace host {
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

bool plainShellChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

std::string shellWord(std::string_view value) {
  bool quote = false;
  for (char c : value) quote = quote || !plainShellChar(c);
  if (!quote) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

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

std::string secretValue(std::string_view written) {
  if (written.size() >= 2 && (written.front() == '"' || written.front() == '\'') &&
      written.back() == written.front()) {
    return std::string(written.substr(1, written.size() - 2));
  }
  if (written.size() >= 2 && written.size() % 2 == 0 && (written.starts_with("0x"))) {
    auto nibble = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    std::string out;
    for (size_t i = 2; i < written.size(); i += 2) {
      int hi = nibble(written[i]), lo = nibble(written[i + 1]);
      if (hi < 0 || lo < 0) return std::string(written);
      out += static_cast<char>(hi * 16 + lo);
    }
    return out;
  }
  return std::string(written);
}

std::optional<std::vector<std::string>> pppdWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    if (isBlank(line[i])) {
      ++i;
      continue;
    }
    if (line[i] == '#') break;
    std::string word;
    char quote = (line[i] == '"' || line[i] == '\'') ? line[i] : '\0';
    if (quote) ++i;
    bool closed = !quote;
    while (i < line.size()) {
      char c = line[i];
      if (quote && c == quote) {
        closed = true;
        ++i;
        break;
      }
      if (!quote && isBlank(c)) break;
      if (c == '\\' && i + 1 < line.size()) c = line[++i];
      word += c;
      ++i;
    }
    if (!closed) return std::nullopt;
    words.push_back(std::move(word));
  }
  return words;
}

std::string xmlText(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
    }
  }
  return out;
}

std::string sqlString(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    out += c;
    if (c == '\'') out += c;
  }
  return out + "'";
}

std::string radiusString(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string jsonString(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string powershellString(std::string_view value) {
  std::string out = "'";
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\'') {
      out += "''";
    } else if (value.substr(i, 2) == "\xE2\x80" && i + 2 < value.size() &&
               static_cast<unsigned char>(value[i + 2]) >= 0x98 &&
               static_cast<unsigned char>(value[i + 2]) <= 0x9B) {
      std::string_view quote = value.substr(i, 3);
      out.append(quote);
      out.append(quote);
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out + "'";
}

std::string pemBase64(std::string_view pem) {
  size_t begin = pem.find("-----BEGIN");
  if (begin == std::string_view::npos) return "";
  begin = pem.find('\n', begin);
  size_t end = pem.find("-----END", begin);
  if (begin == std::string_view::npos || end == std::string_view::npos) return "";
  std::string out;
  for (char c : pem.substr(begin, end - begin)) {
    bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/' || c == '=';
    if (base64) out += c;
  }
  return out;
}

std::string pemBlock(std::string_view label, std::string_view base64) {
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  for (size_t i = 0; i < base64.size(); i += 64) {
    out.append(base64.substr(i, 64));
    out += '\n';
  }
  return out + "-----END " + std::string(label) + "-----\n";
}

std::string certificatePem(std::string_view base64) {
  return pemBlock("CERTIFICATE", base64);
}

}  // namespace host
