#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// "[提示] 警告: 更新 <what> 失败: <error>": a file the run could not write. The run goes on,
// and the daemons keep whatever the file held before.
void updateFailed(std::string_view what, std::string_view error);

// The last line of a run that could not write every file it needed: which ones are missing.
void configurationIncomplete(const std::vector<std::string>& unwritten);

// Prints the error line and ends the process with status 1.
[[noreturn]] void fatal(std::string_view text);

}  // namespace console
