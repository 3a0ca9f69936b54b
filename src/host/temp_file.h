#pragma once

#include <string>

#include "host/status.h"

namespace host {

// A new file with an unpredictable name, readable and writable by its owner only. It is
// removed when the owner goes away, on every path out of the scope that holds it.
class TempFile {
 public:
  // `pattern` ends in "XXXXXX", as mkstemp wants it.
  static Result<TempFile> create(const std::string& pattern);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }

 private:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  void remove();

  std::string path_;  // empty once moved from
};

// A new directory with an unpredictable name that only its owner can enter (0700). It is
// removed with everything in it when the owner goes away.
class TempDir {
 public:
  // `pattern` ends in "XXXXXX", as mkdtemp wants it.
  static Result<TempDir> create(const std::string& pattern);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  void remove();

  std::string path_;  // empty once moved from
};

}  // namespace host
