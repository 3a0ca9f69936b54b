#include "console/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "console/colors.h"
#include "host/text.h"

namespace console {

void write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void line(std::string_view prefix, std::string_view text) {
  print("{} {}\n", prefix, text);
}

void updateFailed(std::string_view what, std::string_view error) {
  print("{} 警告: 更新 {} 失败: {}\n", noticePrefix, what, error);
}

void configurationIncomplete(const std::vector<std::string>& unwritten) {
  print("{} 配置未完成，以下文件未能写入: {}\n", errorPrefix, host::bracketed(unwritten));
}

void fatal(std::string_view text) {
  line(errorPrefix, text);
  std::exit(1);
}

}  // namespace console
