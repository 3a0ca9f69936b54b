#include "host/processes.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>

#include "host/files.h"

namespace host {
namespace {

std::string procPath(pid_t pid, const char* what) {
  return "/proc/" + std::to_string(pid) + "/" + what;
}

bool number(std::string_view text, unsigned long long& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<std::string> processName(pid_t pid) {
  auto comm = readFile(procPath(pid, "comm"));
  if (comm.failed()) return comm;
  std::string name = std::move(comm).value();
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

Result<std::vector<std::string>> processArgs(pid_t pid) {
  auto cmdline = readFile(procPath(pid, "cmdline"));
  if (cmdline.failed()) return Result<std::vector<std::string>>::failure(cmdline.error());
  std::vector<std::string> args;
  std::string_view rest = *cmdline;
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return args;
}

Result<time_t> processStart(pid_t pid) {
  const std::string path = procPath(pid, "stat");
  auto stat = readFile(path);
  if (stat.failed()) return Result<time_t>::failure(stat.error());
  // The command name may hold spaces and parentheses: the fields count from the last ")".
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return Result<time_t>::failure(path + ": unreadable");
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  unsigned long long ticks = 0;
  bool haveTicks = false;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) haveTicks = number(field, ticks);
  }
  if (!haveTicks) return Result<time_t>::failure(path + ": no start time");
  auto procStat = readFile("/proc/stat");
  if (procStat.failed()) return Result<time_t>::failure(procStat.error());
  size_t at = procStat->find("\nbtime ");
  unsigned long long boot = 0;
  if (at == std::string::npos ||
      !number(procStat->substr(at + 7, procStat->find('\n', at + 1) - at - 7), boot)) {
    return Result<time_t>::failure("/proc/stat: no btime");
  }
  const long hz = ::sysconf(_SC_CLK_TCK);
  return static_cast<time_t>(boot + ticks / static_cast<unsigned long long>(hz > 0 ? hz : 100));
}

Status terminateProcess(pid_t pid) {
  if (::kill(pid, SIGTERM) != 0) {
    return Status::failure("kill " + std::to_string(pid) + ": " + std::strerror(errno));
  }
  return Status::success();
}

}  // namespace host
