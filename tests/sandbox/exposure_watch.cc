#include "exposure_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace sandbox {
namespace {

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

std::string readAll(int fd) {
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

class Looker {
 public:
  Looker(pid_t child, const std::vector<std::string>& secrets, const std::vector<std::string>& dirs,
         WatchResult& result)
      : fdDir_("/proc/" + std::to_string(child) + "/fd"),
        secrets_(secrets),
        dirs_(dirs),
        result_(result) {}

  void look() {
    ++result_.stops;
    for (const auto& dir : dirs_) {
      for (const auto& name : entries(dir)) {
        std::string path = dir + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) inspect(path, path);
      }
    }
    // Also what is open but not (or no longer) in a watched directory, an unlinked file too.
    for (const auto& fd : entries(fdDir_)) {
      std::string link = fdDir_ + "/" + fd;
      char target[PATH_MAX];
      ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0) inspect(std::string(target, static_cast<size_t>(n)), link);
    }
  }

 private:
  // `shown` names the file in the report; `path` is where it is opened.
  void inspect(const std::string& shown, const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    mode_t mode = st.st_mode & 07777;
    if ((mode & (S_IRGRP | S_IROTH)) == 0) return;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    std::string text = readAll(fd);
    ::close(fd);
    for (const auto& secret : secrets_) {
      if (secret.empty() || text.find(secret) == std::string::npos) continue;
      char octal[16];
      std::snprintf(octal, sizeof octal, "0%o", static_cast<unsigned>(mode));
      result_.exposures.insert(shown + " mode " + octal);
    }
  }

  std::string fdDir_;
  const std::vector<std::string>& secrets_;
  const std::vector<std::string>& dirs_;
  WatchResult& result_;
};

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

bool waitFor(pid_t child, int& status) {
  while (::waitpid(child, &status, __WALL) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

WatchResult watchForExposures(pid_t child, const std::vector<std::string>& secrets,
                              const std::vector<std::string>& dirs) {
  WatchResult result;
  Looker looker(child, secrets, dirs, result);
  int status = 0;
  if (!waitFor(child, status)) {
    result.error = std::string("waitpid: ") + std::strerror(errno);
    return result;
  }
  if (!WIFSTOPPED(status)) {
    result.exitStatus = statusOf(status);
    result.error = "the child ended before it could be watched";
    return result;
  }
  // The child goes with the watch if the watch goes first.
  if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    result.error = std::string("PTRACE_SETOPTIONS: ") + std::strerror(errno);
    ::kill(child, SIGKILL);
    waitFor(child, status);
    return result;
  }
  looker.look();
  int signal = 0;  // the first stop's signal was the child's own doing, not for delivery
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0) {
      result.error = std::string("PTRACE_SYSCALL: ") + std::strerror(errno);
      ::kill(child, SIGKILL);
      waitFor(child, status);
      return result;
    }
    signal = 0;
    if (!waitFor(child, status)) {
      result.error = std::string("waitpid: ") + std::strerror(errno);
      return result;
    }
    if (!WIFSTOPPED(status)) {
      result.exitStatus = statusOf(status);
      looker.look();
      return result;
    }
    int stopSignal = WSTOPSIG(status);
    if (stopSignal == (SIGTRAP | 0x80)) {
      looker.look();
    } else if (stopSignal != SIGTRAP) {
      signal = stopSignal;  // SIGCHLD of the child's own children, and the like
    }
  }
}

}  // namespace sandbox
