#pragma once

#include <string_view>

#include <fmt/format.h>

namespace console {

// Writes straight to standard output with no buffering of our own, so every line and prompt
// is on the terminal before the next read or the next child's output. Write errors are ignored.
void write(std::string_view text);

template <typename... Args>
void print(fmt::format_string<Args...> format, Args&&... args) {
  write(fmt::format(format, std::forward<Args>(args)...));
}

// Prints one line of the form "<prefix> <text>\n".
void line(std::string_view prefix, std::string_view text);

// Prints the error line and ends the process with status 1.
[[noreturn]] void fatal(std::string_view text);

}  // namespace console
