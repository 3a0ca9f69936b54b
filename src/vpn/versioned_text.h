#pragma once

// The readable files the program hands from one server to another (the fleet's join file, the
// export file's manifest): a first line "MAGIC VERSION", then "KEY VALUE" lines, "#" lines and
// blank lines skipped. No I/O.

#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"

namespace vpn {

struct KeyedLine {
  std::string_view key;
  std::string_view value;  // the rest of the line, trimmed
};

// The keyed lines after the first: fails with `notOurs` when the first line is not `magic`
// with a version, and says so when the version is above `known`, which this program cannot
// read.
host::Result<std::vector<KeyedLine>> keyedLines(std::string_view text, std::string_view magic,
                                                int known, std::string_view notOurs);

}  // namespace vpn
