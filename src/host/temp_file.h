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

}  // namespace host
