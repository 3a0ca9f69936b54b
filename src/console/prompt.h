#pragma once

#include <string>
#include <string_view>

#include "console/line_reader.h"

namespace console {

// Shows "<prompt>: " and returns the trimmed answer, or `defaultValue` when it is empty.
std::string readInput(std::string_view prompt, std::string_view defaultValue,
                      LineReader& reader = stdinReader());

// Shows "<question> [y/N]: " until the answer is yes, no or empty (empty means no).
bool askYesNo(std::string_view question, LineReader& reader = stdinReader());

}  // namespace console
