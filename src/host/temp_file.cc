#include "host/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "host/files.h"
#include "host/unique_fd.h"

namespace host {

Result<TempFile> TempFile::create(const std::string& pattern) {
  std::string path = pattern;
  // mkostemp makes the file with mode 0600 whatever the umask says.
  UniqueFd fd(::mkostemp(path.data(), O_CLOEXEC));
  if (!fd.valid()) {
    return Result<TempFile>::failure("create " + pattern + ": " + std::strerror(errno));
  }
  return TempFile(std::move(path));
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempFile::~TempFile() {
  remove();
}

void TempFile::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Result<TempDir> TempDir::create(const std::string& pattern) {
  std::string path = pattern;
  // mkdtemp makes the directory with mode 0700 whatever the umask says.
  if (::mkdtemp(path.data()) == nullptr) {
    return Result<TempDir>::failure("create " + pattern + ": " + std::strerror(errno));
  }
  return TempDir(std::move(path));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() {
  remove();
}

void TempDir::remove() {
  if (!path_.empty()) bestEffort(removeTree(path_));
  path_.clear();
}

}  // namespace host
