#pragma once

#include <string>
#include <string_view>

namespace kernel {

// `value` as one word for a shell that sources the file it stands in. A value of letters,
// digits, ".", "_" and "-" (or none at all) is written as it is, so the common names keep
// their old bytes; any other is single-quoted, an embedded "'" written as '\''.
std::string shellWord(std::string_view value);

}  // namespace kernel
