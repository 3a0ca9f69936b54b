#pragma once

// Host-side file work for the throw-away root. Every function here acts on paths the caller
// built from the sandbox's own temporary directory; none of them follows a symbolic link
// out of it or crosses into another file system.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace sandbox {

// Each returns an error text ("mkdir /tmp/...: File exists"), or nullopt on success.
std::optional<std::string> makeDirs(const std::string& path, mode_t mode = 0755);
std::optional<std::string> writeFile(const std::string& path, const std::string& text, mode_t mode);
std::optional<std::string> makeSymlink(const std::string& path, const std::string& target);

// Copies files, directories and symbolic links (as links); a missing source is not an error.
std::optional<std::string> copyTree(const std::string& from, const std::string& to);

// The names in a directory, without "." and ".."; empty when it cannot be read.
std::vector<std::string> listDir(const std::string& path);

// Removes a file or a whole tree without following links or leaving its file system. A bind
// mount that somehow shows up on the host stops the removal there instead of emptying it.
void removeTree(const std::string& path);

// True when the host's mount table has a mount point at `path` or below it.
bool mountedAtOrBelow(const std::string& path);

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> readWhole(const std::string& path);

}  // namespace sandbox
