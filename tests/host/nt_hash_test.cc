#include "host/nt_hash.h"

#include <gtest/gtest.h>

namespace host {
namespace {

// Expected values: iconv -t UTF-16LE | openssl dgst -md4.
TEST(NtHash, Md4OfTheUtf16Form) {
  struct Case {
    std::string password, hash;
  } cases[] = {
      {"password", "8846F7EAEE8FB117AD06BDD830B7586C"},
      {"", "31D6CFE0D16AE931B73C59D7E0C089C0"},
      {"\xC3\xA9\xE2\x82\xAC", "1A9137E78A1C1A88C1FEF82A3DC66F72"},  // é€
      {"\xF0\x9F\x98\x80", "4B58A10CC20A4E7D808D218E1F80AABC"},      // a surrogate pair
      {"\xFF", "DA8B893873FB6B73F8E7A8894C471620"},                  // no UTF-8: the byte as U+00FF
      {"\xC3", "0E8C6613D2860C6E0695F6832B429512"},                  // cut short: the same rule
  };
  for (const Case& c : cases) EXPECT_EQ(ntHash(c.password), c.hash) << c.password;
}

}  // namespace
}  // namespace host
