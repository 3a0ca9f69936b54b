#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace release {

// What a dynamically linked program asks of the system it starts on.
struct ElfNeeds {
  std::vector<std::string> libraries;                        // the NEEDED entries
  std::map<std::string, std::vector<std::string>> versions;  // library -> symbol versions
};

// Reads the text of "objdump -p".
ElfNeeds parseObjdump(std::string_view text);

// Compares dotted numbers such as "2.34" and "2.3.4": negative, zero or positive.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace release
