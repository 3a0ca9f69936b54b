#include "host/os_info.h"

#include <gtest/gtest.h>

namespace host {
namespace {

struct OSReleaseCase {
  const char* name;
  std::string content;
  std::string id;
  std::string versionId;
};

TEST(ParseOSRelease, TableOfContents) {
  const OSReleaseCase cases[] = {
      {"plain", "NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID=12\n", "debian", "12"},
      {"double quotes removed", "ID=\"ubuntu\"\nVERSION_ID=\"22.04\"\n", "ubuntu", "22.04"},
      {"every outer quote removed, inner kept", "ID=\"\"a\"b\"\"\n", "a\"b", ""},
      {"single quotes kept", "ID='debian'\nVERSION_ID='12'\n", "'debian'", "'12'"},
      {"ID_LIKE is another key", "ID_LIKE=debian\n", "", ""},
      {"leading spaces", "  ID=debian\n\tVERSION_ID=12\n", "", ""},
      {"other letter case", "id=debian\nVersion_Id=12\n", "", ""},
      {"CR kept, quote before it kept", "ID=\"debian\"\r\nVERSION_ID=\"12\"\r\n", "debian\"\r",
       "12\"\r"},
      {"CR does not end a line", "ID=debian\rVERSION_ID=12\n", "debian\rVERSION_ID=12", ""},
      {"later line replaces earlier", "ID=first\nVERSION_ID=1\nID=second\nVERSION_ID=\n",
       "second", ""},
      {"last line without LF", "VERSION_ID=3.19\nID=alpine", "alpine", "3.19"},
      {"value with spaces and equals kept", "ID= a=b \n", " a=b ", ""},
      {"empty content", "", "", ""},
      {"keys missing", "NAME=Debian\nPRETTY_NAME=\"Debian 12\"\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OSInfo info = parseOSRelease(c.content);
    EXPECT_EQ(info.id, c.id);
    EXPECT_EQ(info.versionId, c.versionId);
  }
}

}  // namespace
}  // namespace host
