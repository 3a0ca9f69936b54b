#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console/line_reader.h"

namespace console {

// Shows "<prompt>: " and returns the trimmed answer, or `defaultValue` when it is empty.
std::string readInput(std::string_view prompt, std::string_view defaultValue,
                      LineReader& reader = stdinReader());

// As readInput, for an answer that must have a form: `problem` says what is wrong with one
// (nullopt when nothing is). A bad answer typed at a terminal gets its error line and the prompt
// again. Answers read from a file or pipe are not shifted onto the next questions: a bad one
// ends the process with its error line, before anything was written.
std::string readCheckedInput(
    std::string_view prompt, std::string_view defaultValue,
    const std::function<std::optional<std::string>(std::string_view)>& problem,
    LineReader& reader = stdinReader());

// Shows "<question> [y/N]: " until the answer is yes, no or empty (empty means no).
bool askYesNo(std::string_view question, LineReader& reader = stdinReader());

}  // namespace console
