#include "console/prompt.h"

#include "console/colors.h"
#include "console/output.h"
#include "host/text.h"

namespace console {

std::string readInput(std::string_view prompt, std::string_view defaultValue, LineReader& reader) {
  print("{}: ", prompt);
  std::string answer(host::trimSpace(reader.readLine()));
  return answer.empty() ? std::string(defaultValue) : answer;
}

std::string readCheckedInput(
    std::string_view prompt, std::string_view defaultValue,
    const std::function<std::optional<std::string>(std::string_view)>& problem,
    LineReader& reader) {
  for (;;) {
    std::string answer = readInput(prompt, defaultValue, reader);
    auto why = problem(answer);
    if (!why) return answer;
    if (!reader.fromTerminal()) fatal(*why);
    line(errorPrefix, *why);
  }
}

bool askYesNo(std::string_view question, LineReader& reader) {
  for (;;) {
    print("{} [y/N]: ", question);
    std::string line = reader.readLine();
    // Only the ASCII words count, and no other letter lower-cases into one of them.
    std::string answer(host::trimSpace(host::asciiLower(line)));
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no" || answer.empty()) return false;
  }
}

}  // namespace console
