/*
 * Turns objdump text into the needed libraries and the symbol versions wanted from each, and
 * orders dotted version numbers piece by piece.
 */
#include "elf_needs.h"

#include <sstream>

namespace release {

ElfNeeds parseObjdump(std::string_view text) {
  ElfNeeds needs;
  std::istringstream in{std::string(text)};
  std::string line;
  std::string library;  // the "required from" block we are in
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (first == "NEEDED") {
      needs.libraries.push_back(second);
    } else if (first == "required" && second == "from") {
      // The name ends in a colon here; without it the key has the same form as a NEEDED entry.
      words >> library;
      if (!library.empty() && library.back() == ':') library.pop_back();
    } else if (!library.empty() && first.rfind("0x", 0) == 0) {
      // "0x0d696913 0x00 14 GLIBC_2.3": hash, flags, index, name.
      std::string index, name;
      words >> index >> name;
      if (!name.empty()) needs.versions[library].push_back(name);
    } else if (!line.empty() && line[0] != ' ') {
      // An unindented line ends the block, so later hex lines are not taken for versions.
      library.clear();
    }
  }
  return needs;
}

int compareVersions(std::string_view a, std::string_view b) {
  // Pieces compare as numbers and a missing one counts as 0: 2.9 is below 2.34, and 2.3 equals
  // 2.3.0. Pieces must be digits only.
  while (!a.empty() || !b.empty()) {
    auto take = [](std::string_view& s) {
      int n = 0;
      size_t i = 0;
      for (; i < s.size() && s[i] != '.'; ++i) n = n * 10 + (s[i] - '0');
      s.remove_prefix(i < s.size() ? i + 1 : i);
      return n;
    };
    int x = take(a), y = take(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace release
