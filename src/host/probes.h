#pragma once

#include <string>

namespace host {

// Both follow symbolic links; a path whose status cannot be had counts as absent.
bool fileExists(const std::string& path);  // anything but a directory
bool dirExists(const std::string& path);
// The path itself is a symbolic link (not followed).
bool isSymlink(const std::string& path);

}  // namespace host
