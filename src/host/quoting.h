#pragma once

// Every way this program puts a value into text that another program reads back: shell
// words, pppd's secrets words, strongSwan's secrets, SQL and FreeRADIUS strings, XML, JSON,
// PowerShell and PEM. Each turns
// any value into exactly that value for its reader, so a typed name or password can never
// change what the rest of its line means. No I/O.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// `value` as one word for a shell that sources the file it stands in. A value of letters,
// digits, ".", "_" and "-" (or none at all) is written as it is, so the common names keep
// their old bytes; any other is single-quoted, an embedded "'" written as '\''.
std::string shellWord(std::string_view value);

// One word of a pppd secrets file. pppd splits at white space, starts a comment at "#" and
// treats quotes and backslashes specially, so a value holding any of these is written in
// double quotes with "\" and '"' escaped; any other value is written as it is.
std::string chapWord(std::string_view value);

// The words of one line as pppd reads them: white space separates, "#" starts a comment, a
// quoted word runs to its closing quote and a backslash takes the next character as it is.
// nullopt when a quote is left open. chapWord's words read back as what was written.
std::optional<std::vector<std::string>> pppdWords(std::string_view line);

// The secret part of a strongSwan PSK or EAP line. A quoted secret cannot hold a double quote,
// so such a key is written as 0x and the hexadecimal of its bytes.
std::string pskSecret(std::string_view key);

// The value of a secret as charon reads one written by pskSecret (or by hand): in double or
// single quotes, or 0x and hexadecimal; any other text is taken as it stands.
std::string secretValue(std::string_view written);

// A string literal of standard SQL (SQLite; PostgreSQL with its standard strings), quotes
// included: an embedded "'" is doubled.
std::string sqlString(std::string_view value);

// A double-quoted string of FreeRADIUS's configuration files: "\\" and '"' escaped.
std::string radiusString(std::string_view value);

// Text for an XML element. Control characters that XML 1.0 cannot hold at all are left out.
std::string xmlText(std::string_view value);

// A JSON string, quotes included.
std::string jsonString(std::string_view value);

// A single-quoted PowerShell string, whose only special characters are its quotes. PowerShell
// counts the typographic quotes U+2018..U+201B as single quotes too; each is doubled, which
// PowerShell reads back as the one character.
std::string powershellString(std::string_view value);

// The base64 body of the first PEM block, without line breaks: the DER in base64. Empty when
// there is no whole block.
std::string pemBase64(std::string_view pem);

// A PEM block of `label` ("CERTIFICATE", "PRIVATE KEY") built from base64 alone, so nothing
// in the input can end the block (or a here-string around it) early.
std::string pemBlock(std::string_view label, std::string_view base64);
std::string certificatePem(std::string_view base64);

}  // namespace host
