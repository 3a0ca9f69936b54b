#include "host/quoting.h"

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

// pppd reads back exactly what was written, whatever the value holds.
TEST(ChapWord, PppdReadsBackWhatWasWritten) {
  const struct {
    std::string value, word;
  } cases[] = {
      {"alice", "alice"},
      {"P4ss-w.rd@x", "P4ss-w.rd@x"},
      {"ann lee", "\"ann lee\""},
      {"tab\tin", "\"tab\tin\""},
      {"say\"hi\"", R"("say\"hi\"")"},
      {"it's", "\"it's\""},
      {R"(back\slash)", R"("back\\slash")"},
      {"pw#1", "\"pw#1\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chapWord(c.value), c.word) << c.value;
    auto words = pppdWords(chapWord(c.value) + "    l2tpd");
    ASSERT_TRUE(words.has_value()) << c.value;
    EXPECT_EQ(*words, (std::vector<std::string>{c.value, "l2tpd"})) << c.value;
  }
}

TEST(PppdWords, LinesAsPppdSplitsThem) {
  using Words = std::vector<std::string>;
  const struct {
    std::string line;
    std::optional<Words> words;
  } cases[] = {
      {"", Words{}},
      {"# a comment", Words{}},
      {"a\tb  c d", Words{"a", "b", "c", "d"}},
      {"a b # rest", Words{"a", "b"}},
      {"a 'b c' \"d#e\"", Words{"a", "b c", "d#e"}},
      {R"(a\ b c)", Words{"a b", "c"}},
      {"a \"open", std::nullopt},
      {"a 'open", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pppdWords(c.line), c.words) << c.line;
}

TEST(PskSecret, QuotedUnlessItHoldsAQuote) {
  const struct {
    std::string key, secret;
  } cases[] = {
      {"simple", "\"simple\""},
      {"", "\"\""},
      {"it's #1 \\ ok", "\"it's #1 \\ ok\""},
      {"a\"b", "0x612262"},
      {"\"\xff\x01Z", "0x22ff015a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pskSecret(c.key), c.secret) << c.key;
    EXPECT_EQ(secretValue(c.secret), c.key) << c.secret;
  }
  // What charon also takes when written by hand.
  EXPECT_EQ(secretValue("'single'"), "single");
  EXPECT_EQ(secretValue("bare"), "bare");
  EXPECT_EQ(secretValue("0xZZ"), "0xZZ");
}

TEST(XmlText, MarkupEscapedAndImpossibleCharactersLeftOut) {
  const struct {
    std::string value, text;
  } cases[] = {
      {"vpn.example.com", "vpn.example.com"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"</string><key>x", "&lt;/string&gt;&lt;key&gt;x"},
      {std::string("a\0b\x01\x1f", 5), "ab"},
      {"tab\tline\nret\r", "tab\tline\nret\r"},
      {"Zoë", "Zoë"},
  };
  for (const auto& c : cases) EXPECT_EQ(xmlText(c.value), c.text) << c.value;
}

TEST(JsonString, QuotesBackslashesAndControlsEscaped) {
  const struct {
    std::string value, json;
  } cases[] = {
      {"alice", R"("alice")"},
      {"", R"("")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"line\nbreak", R"("line\u000abreak")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"Zoë", "\"Zoë\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.value), c.json) << c.value;
}

TEST(PowershellString, EveryKindOfSingleQuoteDoubled) {
  const struct {
    std::string value, literal;
  } cases[] = {
      {"alice", "'alice'"},
      {"", "''"},
      {"it's", "'it''s'"},
      {"$(Remove-Item C:\\)", "'$(Remove-Item C:\\)'"},
      {"a\xE2\x80\x98"
       "b",
       "'a\xE2\x80\x98\xE2\x80\x98"
       "b'"},
      {"a\xE2\x80\x9B"
       "b",
       "'a\xE2\x80\x9B\xE2\x80\x9B"
       "b'"},
      {"a\xE2\x80\x9C"
       "b",
       "'a\xE2\x80\x9C"
       "b'"},  // a double quote is plain text here
  };
  for (const auto& c : cases) EXPECT_EQ(powershellString(c.value), c.literal) << c.value;
}

TEST(Pem, Base64BodyAndRebuiltCertificate) {
  const std::string pem =
      "-----BEGIN CERTIFICATE-----\nQUJD\r\nREVG\n-----END CERTIFICATE-----\n"
      "-----BEGIN CERTIFICATE-----\nWFla\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(pemBase64(pem), "QUJDREVG");
  EXPECT_EQ(pemBase64("no block here"), "");
  EXPECT_EQ(pemBase64("-----BEGIN X-----\nQUJD\n"), "");
  const std::string long64(100, 'A');
  EXPECT_EQ(certificatePem(long64), "-----BEGIN CERTIFICATE-----\n" + std::string(64, 'A') + "\n" +
                                        std::string(36, 'A') + "\n-----END CERTIFICATE-----\n");
}

}  // namespace
}  // namespace host
