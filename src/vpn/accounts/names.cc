#include "vpn/accounts/names.h"

#include <fmt/format.h>

#include "host/text.h"
#include "vpn/client_files.h"

namespace vpn {

std::optional<std::string> nameProblem(std::string_view name) {
  const std::string shown = shownName(name);
  if (name.empty()) return "用户名不能为空";
  if (name.size() > kMaxNameLength) {
    return fmt::format("用户名太长 (最多 {} 个字符): {}", kMaxNameLength, shown);
  }
  if (name.front() == '-') return "用户名不能以 - 开头: " + shown;
  if (!ikev2Identity(name)) return "用户名只能包含字母、数字和 . _ @ + - : " + shown;
  if (name.front() == '@') {
    return "用户名不能以 @ 开头 (strongSwan 会忽略它，" + shown + " 就是 " + shown.substr(1) +
           "): " + shown;
  }
  if (name == "." || name == "..") return "用户名不能是 . 或 ..";
  for (std::string_view file : kSharedClientFiles) {
    if (name == file) {
      return fmt::format("用户名不能是 {} (它是 {} 中所有人共用的文件)", shown, kIkev2ClientDir);
    }
  }
  // Nor the name of another server's profile in the folder they share.
  for (std::string_view file : kIkev2ProfileNames) {
    const std::string_view stem = file.substr(0, file.rfind('.'));
    const std::string_view suffix = file.substr(file.rfind('.'));
    if (name.size() > stem.size() + 1 + suffix.size() && name.starts_with(stem) &&
        name[stem.size()] == '-' && name.ends_with(suffix)) {
      return fmt::format("用户名不能是 {} (它是 {} 中另一台服务器的配置文件名)", shown,
                         kIkev2ClientDir);
    }
  }
  if (name == "include") return "用户名不能是 include (strongSwan 把它当作指令)";
  return std::nullopt;
}

bool ikev2Identity(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '@' || c == '+' || c == '-';
    if (!safe) return false;
  }
  return true;
}

std::string identityKey(std::string_view name) {
  // "@@x" and "@#x" are other kinds of identity to charon, not x.
  if (name.size() > 1 && name[0] == '@' && name[1] != '@' && name[1] != '#') {
    name.remove_prefix(1);
  }
  return host::asciiLower(name);
}

bool sameIdentity(std::string_view a, std::string_view b) {
  return identityKey(a) == identityKey(b);
}

std::optional<std::string> secretProblem(std::string_view secret) {
  if (secret.empty()) return "密码和 PSK 不能为空";
  for (unsigned char c : secret) {
    if (c < 0x20 || c == 0x7F) return "密码和 PSK 不能含有控制字符";
  }
  return std::nullopt;
}

std::string nameTakenError(std::string_view name, std::string_view holder) {
  if (name == holder) return "用户 " + shownName(name) + " 已存在";
  return fmt::format(
      "用户 {} 与已有用户 {} 是同一个人: strongSwan 比较用户名时不区分大小写，也忽略开头的 @，{} "
      "的密码会被当作 {} 的密码",
      shownName(name), shownName(holder), shownName(name), shownName(holder));
}

std::string shownName(std::string_view name) {
  std::string out;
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
