#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// A blank inside a line of a daemon's file: space, tab, carriage return, vertical tab, form
// feed. Not the line feed, which ends the line.
bool isBlank(char c);
// Removes blanks from both ends.
std::string_view trimBlank(std::string_view text);

// The text cut at every line feed: n line feeds give n + 1 pieces, so a text that ends with
// one gives an empty last piece, and joining the pieces with line feeds gives the text back.
std::vector<std::string_view> cutAtLineFeeds(std::string_view text);
// The lines of a text file: as cutAtLineFeeds, except that a final line feed ends the last line
// rather than starting an empty one. An empty text has no lines.
std::vector<std::string_view> lines(std::string_view text);
// The words of a line, separated by blanks.
std::vector<std::string_view> words(std::string_view line);

// COUNT dotted decimal numbers of 0 to 255, without leading zeros: "10.10.10" for 3, an IPv4
// address for 4.
bool isDottedOctets(std::string_view text, int count);

// A decimal number from `low` to `high`, written plainly: digits only, no leading zero.
bool isDecimalIn(std::string_view text, int low, int high);

// Removes Unicode white space (UTF-8 encoded) from both ends. Invalid UTF-8 is kept as it is.
std::string_view trimSpace(std::string_view text);

// Lower-cases ASCII letters; other bytes pass unchanged.
std::string asciiLower(std::string_view text);

// A list as the console shows it: "[a b c]", "[]" when empty.
std::string bracketed(const std::vector<std::string>& items);

// A fully qualified DNS host name: two or more labels of letters, digits and inner hyphens,
// each 1 to 63 characters, 253 in all, the last not all digits (so no IPv4 address passes).
bool isDnsName(std::string_view text);
// What a server can be reached at: an IPv4 address or such a name.
bool isIpv4OrDnsName(std::string_view text);

}  // namespace host
