#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace host {

struct ReadResult {
  std::string text;
  int errnum = 0;     // 0 on success; ENOENT when the file does not exist
  std::string error;  // "open /etc/x: Permission denied"

  explicit operator bool() const { return errnum == 0; }
};

ReadResult readFile(const std::string& path);

// Create-or-truncate: a new file gets `mode` (less the umask), an existing one keeps its own.
// Returns the error text on failure.
std::optional<std::string> writeFile(const std::string& path, const std::string& text, mode_t mode);

// Writes a sibling temporary file, flushes it and renames it over the target, so a failure
// never leaves the file half written. A symbolic link is followed and its target replaced;
// an existing target's mode and owner are kept, a new one gets `mode` less the umask.
std::optional<std::string> replaceFile(const std::string& path, const std::string& text,
                                       mode_t mode);

// Sets the permission bits of an existing file.
std::optional<std::string> setMode(const std::string& path, mode_t mode);

// Makes the directory and its missing parents; returns false when it is not there afterwards.
bool makeDirs(const std::string& path, mode_t mode = 0755);

// The entry names of a directory, without "." and ".."; nullopt when it cannot be listed.
std::optional<std::vector<std::string>> listDir(const std::string& path);

}  // namespace host
