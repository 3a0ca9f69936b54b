#include "console/prompt.h"

#include "console/output.h"
#include "host/text.h"

namespace console {

std::string readInput(std::string_view prompt, std::string_view defaultValue, LineReader& reader) {
  print("{}: ", prompt);
  std::string answer(host::trimSpace(reader.readLine()));
  return answer.empty() ? std::string(defaultValue) : answer;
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
