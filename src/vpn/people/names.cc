/*
 * Decides which names a person may have and escapes names for display; nameProblem quotes a
 * rejected name only through shownName, so the message is fit to print.
 */
#include "vpn/people/names.h"

#include <fmt/format.h>

#include "vpn/ikev2/texts.h"

namespace vpn {

std::optional<std::string> nameProblem(std::string_view name) {
  const std::string shown = shownName(name);
  if (name.empty()) return "用户名不能为空";
  if (name.size() > kMaxNameLength) {
    return fmt::format("用户名太长 (最多 {} 个字符): {}", kMaxNameLength, shown);
  }
  if (name.front() == '-') return "用户名不能以 - 开头: " + shown;
  if (!ikev2Identity(name)) return "用户名只能包含字母、数字和 . _ @ + - : " + shown;
  if (name == "." || name == "..") return "用户名不能是 . 或 ..";
  if (name == "include") return "用户名不能是 include (strongSwan 把它当作指令)";
  return std::nullopt;
}

std::string shownName(std::string_view name) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up pass unchanged and UTF-8 stays readable; a typed ESC
  // becomes \x1b.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace vpn
