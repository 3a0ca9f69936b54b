#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "host/status.h"

namespace host {

// What reading a file that does not exist gives.
enum class Missing {
  Fails,  // "open /etc/x: No such file or directory"
  Empty,  // the empty text, as for a file that holds nothing
};

// The whole contents of a file.
Result<std::string> readFile(const std::string& path, Missing missing = Missing::Fails);

// Create-or-truncate: a new file gets `mode` (less the umask), an existing one keeps its own.
Status writeFile(const std::string& path, const std::string& text, mode_t mode);

// What an existing file's permission bits become when it is replaced.
enum class ExistingMode {
  Kept,    // what the operator chose stays
  Forced,  // `mode` exactly: a file of secrets is never left readable by others
};

// Writes a sibling temporary file, flushes it and renames it over the target, so a failure
// never leaves the file half written and leaves no temporary behind. A symbolic link is
// followed and its target replaced. An existing target's owner is kept and its mode as
// `existing` says; a new one gets `mode` less the umask. The text is written while the
// temporary file is readable by its owner only; owner and mode follow once it is whole.
Status replaceFile(const std::string& path, const std::string& text, mode_t mode,
                   ExistingMode existing = ExistingMode::Kept);

// For a path that someone else may have prepared (the operator's "-export /tmp/x" in a
// sticky directory): a new file of this process's own user, `mode` exactly, renamed to `path`.
// Whatever stood there, another user's file or a symbolic link, is replaced and never
// followed, and lends the new file neither its owner nor its mode. A directory there fails.
Status replaceWithOwnFile(const std::string& path, const std::string& text, mode_t mode);

// Makes the directory and its missing parents; fails when it is not there afterwards.
Status makeDirs(const std::string& path, mode_t mode = 0755);

// Sets the permission bits of an existing path (following a symbolic link).
Status setMode(const std::string& path, mode_t mode);

// The entry names of a directory, without "." and "..".
Result<std::vector<std::string>> listDir(const std::string& path);

// Removes a file or a symbolic link (not what it points to). One that is not there is no
// failure.
Status removeFile(const std::string& path);

// Renames `from` to `to` in one step, replacing what `to` names.
Status renameFile(const std::string& from, const std::string& to);

// Removes the directory and everything in it, never following a symbolic link inside. A
// directory that is not there is no failure.
Status removeTree(const std::string& path);

}  // namespace host
