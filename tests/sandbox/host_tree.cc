#include "host_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sandbox {
namespace {

std::string failure(const char* call, const std::string& path) {
  return std::string(call) + " " + path + ": " + std::strerror(errno);
}

// nftw gives its callback no user pointer.
std::string copyTarget;
std::string copySource;
std::optional<std::string> copyError;

int copyEntry(const char* path, const struct stat* st, int type, FTW*) {
  std::string to = copyTarget + (path + copySource.size());
  if (type == FTW_D) {
    if (::mkdir(to.c_str(), st->st_mode & 07777) != 0 && errno != EEXIST) {
      copyError = failure("mkdir", to);
      return 1;
    }
  } else if (type == FTW_SL) {
    std::vector<char> target(static_cast<size_t>(st->st_size) + 1);
    ssize_t n = ::readlink(path, target.data(), target.size());
    if (n < 0 ||
        ::symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), to.c_str()) != 0) {
      copyError = failure("symlink", to);
      return 1;
    }
  } else if (type == FTW_F && S_ISREG(st->st_mode)) {
    auto text = readWhole(path);
    if (!text) {
      copyError = failure("read", path);
      return 1;
    }
    if (auto err = writeFile(to, *text, st->st_mode & 07777)) {
      copyError = err;
      return 1;
    }
  }
  return 0;
}

int removeEntry(const char* path, const struct stat*, int type, FTW*) {
  if (type == FTW_DP) {
    ::rmdir(path);  // a mount point left behind refuses (EBUSY), which is what we want
  } else {
    ::unlink(path);
  }
  return 0;
}

}  // namespace

std::optional<std::string> makeDirs(const std::string& path, mode_t mode) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return failure("mkdir", prefix);
  }
  return std::nullopt;
}

std::optional<std::string> writeFile(const std::string& path, const std::string& text,
                                     mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return failure("open", path);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto err = failure("write", path);
      ::close(fd);
      return err;
    }
    done += static_cast<size_t>(n);
  }
  // The umask must not decide the mode a test asked for.
  if (::fchmod(fd, mode) != 0) {
    auto err = failure("chmod", path);
    ::close(fd);
    return err;
  }
  ::close(fd);
  return std::nullopt;
}

std::optional<std::string> makeSymlink(const std::string& path, const std::string& target) {
  ::unlink(path.c_str());
  if (::symlink(target.c_str(), path.c_str()) != 0) return failure("symlink", path);
  return std::nullopt;
}

std::optional<std::string> copyTree(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return std::nullopt;
  copySource = from;
  copyTarget = to;
  copyError.reset();
  ::nftw(from.c_str(), copyEntry, 16, FTW_PHYS | FTW_MOUNT);
  return copyError;
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

bool mountedAtOrBelow(const std::string& path) {
  auto table = readWhole("/proc/self/mountinfo");
  if (!table) return true;  // cannot tell: assume the worst
  size_t pos = 0;
  while (pos < table->size()) {
    size_t end = table->find('\n', pos);
    if (end == std::string::npos) end = table->size();
    std::string line = table->substr(pos, end - pos);
    pos = end + 1;
    // Fields: id parent major:minor root mountpoint ...
    size_t field = 0, start = 0;
    for (size_t i = 0; i <= line.size() && field < 5; ++i) {
      if (i < line.size() && line[i] != ' ') continue;
      if (field == 4) {
        std::string point = line.substr(start, i - start);
        if (point == path || point.starts_with(path + "/")) return true;
      }
      ++field;
      start = i + 1;
    }
  }
  return false;
}

void removeTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  // A bind of the host's /usr has the same device number as its source, so FTW_MOUNT alone
  // would not stop at it.
  if (mountedAtOrBelow(path)) {
    std::fprintf(stderr, "sandbox: %s still has mounts below it; left in place\n", path.c_str());
    return;
  }
  ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

std::optional<std::string> readWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace sandbox
