#include "console/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "console/colors.h"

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

void fatal(std::string_view text) {
  line(errorPrefix, text);
  std::exit(1);
}

}  // namespace console
