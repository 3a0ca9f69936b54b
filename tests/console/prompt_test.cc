#include "console/prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/unique_fd.h"

namespace console {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A pipe that already holds `input`, sent in one write, with its write end closed: the
// reader finds everything at once and then the end of input.
host::UniqueFd pipeHolding(const std::string& input) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return host::UniqueFd();
  }
  host::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  EXPECT_EQ(::write(writeEnd.get(), input.data(), input.size()),
            static_cast<ssize_t>(input.size()));
  return readEnd;
}

std::string repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

struct InputCase {
  const char* name;
  std::string input;
  std::string defaultValue;
  std::vector<std::string> answers;  // one readInput call each, in order
};

TEST(ReadInput, TableOfInputs) {
  const std::string longLine(10000, 'x');  // more than two read-ahead buffers
  const InputCase cases[] = {
      {"spaces around", "  answer \t\n", "d", {"answer"}},
      {"spaces inside kept", " two  words \n", "d", {"two  words"}},
      {"CRLF", "answer\r\n", "d", {"answer"}},
      {"empty line", "\n", "d", {"d"}},
      {"empty line, empty default", "\n", "", {""}},
      {"only white space", " \t\r\n", "d", {"d"}},
      {"end of input", "", "d", {"d", "d"}},
      {"last line without LF", "answer", "d", {"answer", "d"}},
      {"two answers in one write", "first\nsecond\n", "d", {"first", "second", "d"}},
      {"long line whole", longLine + "\nnext\n", "d", {longLine, "next"}},
      {"long last line without LF", "a\n" + longLine, "d", {"a", longLine, "d"}},
      {"Unicode spaces", "\u3000\u00a0x\u3000y\u2028\u0085\n", "d", {"x\u3000y"}},
      {"only Unicode spaces", "\u2029\u202f\u205f\u1680\u2000\u200a\n", "d", {"d"}},
      {"invalid UTF-8 kept", "\xff a\xc3\n", "d", {"\xff a\xc3"}},
      {"overlong space is no space", "\xc0\xa0x\xe0\x80\xa0\n", "d", {"\xc0\xa0x\xe0\x80\xa0"}},
      {"stray continuation after space", "x\u3000\x80\n", "d", {"x\u3000\x80"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::UniqueFd fd = pipeHolding(c.input);
    LineReader reader(fd.get());
    CaptureStdout();
    std::vector<std::string> got;
    for (size_t i = 0; i < c.answers.size(); ++i) {
      got.push_back(readInput("P", c.defaultValue, reader));
    }
    EXPECT_EQ(GetCapturedStdout(), repeated("P: ", c.answers.size()));
    EXPECT_EQ(got, c.answers);
  }
}

struct YesNoCase {
  const char* name;
  std::string input;
  bool expected;
  size_t asked;  // times the question is written
};

TEST(AskYesNo, TableOfAnswers) {
  const YesNoCase cases[] = {
      {"y", "y\n", true, 1},
      {"Yes", "Yes\n", true, 1},
      {"YES", "YES\n", true, 1},
      {"spaced yes", " yes \n", true, 1},
      {"tab and CRLF", "\tyEs\r\n", true, 1},
      {"Unicode spaces", "\u3000Y\u00a0\n", true, 1},
      {"n", "n\n", false, 1},
      {"No", "No\n", false, 1},
      {"NO without LF", "NO", false, 1},
      {"Enter", "\n", false, 1},
      {"end of input", "", false, 1},
      {"maybe then y", "maybe\ny\n", true, 2},
      {"digit then no", "1\nno\n", false, 2},
      {"Chinese then yes", "是\nyes\n", true, 2},
      {"split word then y", "y es\nye\ny\n", true, 3},
      {"unrecognised last line without LF", "maybe", false, 2},
      {"fullwidth YES is not yes", "\uff39\uff25\uff33\n", false, 2},
      {"overlong space around y", "\xc0\xa0y\xc0\xa0\n", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::UniqueFd fd = pipeHolding(c.input);
    LineReader reader(fd.get());
    CaptureStdout();
    bool got = askYesNo("Q", reader);
    EXPECT_EQ(GetCapturedStdout(), repeated("Q [y/N]: ", c.asked));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(Prompts, ShareOneReader) {
  host::UniqueFd fd = pipeHolding("maybe\nY\n  name  \n");
  LineReader reader(fd.get());
  CaptureStdout();
  bool yes = askYesNo("Q", reader);
  std::string name = readInput("N", "d", reader);
  std::string after = readInput("E", "d", reader);
  EXPECT_EQ(GetCapturedStdout(), "Q [y/N]: Q [y/N]: N: E: ");
  EXPECT_TRUE(yes);
  EXPECT_EQ(name, "name");
  EXPECT_EQ(after, "d");
}

}  // namespace
}  // namespace console
