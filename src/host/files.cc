#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/unique_fd.h"

namespace host {
namespace {

std::string failure(std::string_view op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string dirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows a chain of symbolic links to the path that finally holds the data.
std::string resolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return path;
    target.resize(static_cast<size_t>(n));
    path = target.starts_with('/') ? target : dirName(path) + "/" + target;
  }
  return path;
}

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

Result<std::string> readFile(const std::string& path, Missing missing) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT && missing == Missing::Empty) return std::string();
    return Result<std::string>::failure(failure("open", path, errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result<std::string>::failure(failure("read", path, errno));
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

Status writeFile(const std::string& path, const std::string& text, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) return Status::failure(failure("open", path, errno));
  if (!writeAll(fd.get(), text)) return Status::failure(failure("write", path, errno));
  // close() reports a delayed write error (NFS, quota); the descriptor is gone either way.
  if (::close(fd.release()) != 0) return Status::failure(failure("close", path, errno));
  return Status::success();
}

namespace {

// A sibling temporary file of `target`, written whole, given `finalMode` (and `owner`'s owner
// when there is one) and flushed, renamed over `target` itself: a link there is replaced, not
// followed.
Status renameOver(const std::string& target, const std::string& text, mode_t finalMode,
                  const struct stat* owner) {
  std::string tmp =
      dirName(target) + "/." + target.substr(target.find_last_of('/') + 1) + ".tmp-XXXXXX";
  // mkostemp creates the file with mode 0600 at most, whatever the umask.
  // Messages name the target: the temporary file is gone by the time anyone reads them.
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd.valid()) return Status::failure(failure("create", target, errno));
  auto fail = [&](std::string_view op) {
    std::string msg = failure(op, target, errno);
    ::unlink(tmp.c_str());
    return msg;
  };
  if (!writeAll(fd.get(), text)) return Status::failure(fail("write"));
  if (owner && ::fchown(fd.get(), owner->st_uid, owner->st_gid) != 0) {
    return Status::failure(fail("chown"));
  }
  if (::fchmod(fd.get(), finalMode) != 0) return Status::failure(fail("chmod"));
  if (::fsync(fd.get()) != 0) return Status::failure(fail("fsync"));
  fd.reset();
  if (::rename(tmp.c_str(), target.c_str()) != 0) return Status::failure(fail("rename"));
  UniqueFd dir(::open(dirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return Status::success();
}

}  // namespace

Status replaceFile(const std::string& path, const std::string& text, mode_t mode,
                   ExistingMode existing) {
  const std::string target = resolveLinks(path);
  struct stat old;
  bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return Status::failure(failure("stat", target, errno));
  mode_t finalMode = mode & ~currentUmask();
  if (exists) finalMode = existing == ExistingMode::Kept ? old.st_mode & 07777 : mode;
  return renameOver(target, text, finalMode, exists ? &old : nullptr);
}

Status replaceWithOwnFile(const std::string& path, const std::string& text, mode_t mode) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Status::failure(failure("rename", path, EISDIR));
  }
  return renameOver(path, text, mode, nullptr);
}

Status makeDirs(const std::string& path, mode_t mode) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      return Status::failure(failure("mkdir", part, errno));
    }
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Status::failure(failure("stat", path, errno));
  if (!S_ISDIR(st.st_mode)) return Status::failure(failure("mkdir", path, ENOTDIR));
  return Status::success();
}

Status setMode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return Status::failure(failure("chmod", path, errno));
  return Status::success();
}

Result<std::vector<std::string>> listDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return Result<std::vector<std::string>>::failure(failure("opendir", path, errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Status::success();
  return Status::failure(failure("unlink", path, errno));
}

Status renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return Status::success();
  return Status::failure(failure("rename", from, errno));
}

Status removeTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status::success();
    return Status::failure(failure("lstat", path, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return Status::failure(failure("unlink", path, errno));
    return Status::success();
  }
  auto names = listDir(path);
  if (names.failed()) return names.status();
  for (const std::string& name : *names) {
    if (Status removed = removeTree(path + "/" + name); removed.failed()) return removed;
  }
  if (::rmdir(path.c_str()) != 0) return Status::failure(failure("rmdir", path, errno));
  return Status::success();
}

}  // namespace host
