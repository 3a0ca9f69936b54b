#include "host/text.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(ShellWord, QuotedUnlessPlain) {
  const struct {
    std::string value, word;
  } cases[] = {
      {"Debian", "Debian"},
      {"Ubuntu", "Ubuntu"},
      {"Kali", "Kali"},
      {"Linux_Mint-21.3", "Linux_Mint-21.3"},
      {"", ""},  // an empty assignment is one word already
      {"Acme Linux", "'Acme Linux'"},
      {"$HOME", "'$HOME'"},
      {R"(a"b\c)", R"('a"b\c')"},
      {"it's", R"('it'\''s')"},
      {"'", R"(''\''')"},
      {"two\nlines", "'two\nlines'"},
      {"a;b|c&d", "'a;b|c&d'"},
      {"*", "'*'"},
      {"~root", "'~root'"},
      {"x=y", "'x=y'"},
      {"Débian", "'Débian'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellWord(c.value), c.word) << c.value;
}

}  // namespace
}  // namespace host
