#include "standins.h"

namespace sandbox {

std::string shellQuote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string standInScript(const std::string& name, const std::string& snippet,
                          const std::optional<std::string>& fullPath) {
  std::string nameExpr = shellQuote(name);
  std::string script = "#!/bin/bash\n";
  if (fullPath) {
    script += "if [[ $0 == " + shellQuote(*fullPath) +
              " ]]; then __sandbox_name=" + shellQuote(*fullPath) +
              "; else __sandbox_name=" + nameExpr + "; fi\n";
    nameExpr = "\"$__sandbox_name\"";
  }
  script +=
      "if [[ -v DEBIAN_FRONTEND ]]; then __sandbox_rec=\"=$DEBIAN_FRONTEND\"; "
      "else __sandbox_rec=-; fi\n"
      "printf -v __sandbox_rec '%s\\x1f' \"$__sandbox_rec\" " +
      nameExpr +
      " \"$@\"\n"
      // One write with O_APPEND, so the stand-ins of a pipeline do not interleave.
      "printf '%s\\x1e' \"$__sandbox_rec\" >>" +
      std::string(kLogPath) +
      "\n"
      "unset __sandbox_rec __sandbox_name\n";
  script += snippet;
  if (!snippet.empty() && snippet.back() != '\n') script += '\n';
  return script;
}

std::vector<Invocation> parseLog(const std::string& text) {
  std::vector<Invocation> log;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\x1e', pos);
    if (end == std::string::npos) break;  // a record still being written
    std::vector<std::string> fields;
    size_t start = pos;
    for (size_t i = pos; i < end; ++i) {
      if (text[i] != '\x1f') continue;
      fields.push_back(text.substr(start, i - start));
      start = i + 1;
    }
    pos = end + 1;
    if (fields.empty()) continue;
    Invocation inv;
    if (fields[0].starts_with("=")) inv.debianFrontend = fields[0].substr(1);
    inv.argv.assign(fields.begin() + 1, fields.end());
    log.push_back(std::move(inv));
  }
  return log;
}

std::string joined(const Invocation& inv) {
  std::string out;
  for (const auto& arg : inv.argv) {
    if (!out.empty()) out += ' ';
    out += arg;
  }
  return out;
}

std::vector<std::string> joined(const std::vector<Invocation>& log) {
  std::vector<std::string> out;
  for (const auto& inv : log) out.push_back(joined(inv));
  return out;
}

}  // namespace sandbox
