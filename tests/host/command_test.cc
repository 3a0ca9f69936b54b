/*
 * Runs real child programs through runCommand, runCommandOutput and runUnlimited and compares what
 * comes back with tables of expected results. Output meant for the terminal is caught by
 * redirecting the test's own descriptors, so the children inherit the redirection. Failures are
 * compared as exact text where the runner gives one, and deadlines are judged by elapsed time and
 * by probing process ids. Several tests end by checking that no child is left to reap, which makes
 * the tests depend on the process having no other children of its own.
 */
#include "host/command.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/unique_fd.h"
#include "lines.h"
#include "temp_dir.h"

namespace host {
namespace {

using namespace std::chrono_literals;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using Clock = std::chrono::steady_clock;

// A child that is waited out runs for a minute; one that is cut off or left behind as it
// should be costs far less than this, however busy the machine.
constexpr auto kQuick = 10s;

const char kMissing[] = "vpn-test-no-such-program";
const char kMissingText[] =
    "exec: \"vpn-test-no-such-program\": executable file not found in $PATH";

// Puts a pipe holding a typed-ahead line on our own standard input for the test's
// lifetime, so a child that inherited it would read that line instead of end of input.
class StdinTypedAhead {
 public:
  // The original standard input is duplicated before the pipe takes its number, since dup2 closes
  // whatever descriptor 0 held.
  StdinTypedAhead() : saved_(::dup(STDIN_FILENO)) {
    int fds[2];
    if (::pipe(fds) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    writeEnd_.reset(fds[1]);
    EXPECT_EQ(::write(writeEnd_.get(), "typed ahead\n", 12), 12);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
  }
  // Putting the saved descriptor back also closes the pipe's read end, because descriptor 0 is the
  // one copy of it left on this side.
  ~StdinTypedAhead() { ::dup2(saved_.get(), STDIN_FILENO); }

 private:
  UniqueFd saved_;
  UniqueFd writeEnd_;  // kept open: no end of input on this side
};

// A program that runs for a minute and takes no arguments.
std::string sleeperScript(const TempDir& t) {
  // With exec, sleep takes over bash's process id. Killing the child therefore ends the sleep
  // itself instead of leaving it behind as a grandchild.
  std::string path = t.put("sleeper", "#!/bin/bash\nexec sleep 60\n");
  EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
  return path;
}

// A template because the runners return different types; it needs no more than succeeded() and
// error(). Success becomes nullopt, so one comparison covers both outcomes.
template <class Outcome>
std::optional<std::string> errorText(const Outcome& outcome) {
  if (outcome.succeeded()) return std::nullopt;
  return outcome.error();
}

// atoi gives 0 for empty text or text that is no number, and callers take 0 as "not written yet".
pid_t readPid(const std::string& path) {
  return static_cast<pid_t>(std::atoi(slurp(path).c_str()));
}

// Nothing of ours is left to reap: no zombie behind the runner.
void expectNoChildLeft() {
  // waitpid returns 0 while a child still runs and a process id for a zombie, so -1 with ECHILD is
  // the one result that means no children. errno is cleared first so that an old value cannot pass
  // for it.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// One row for runCommand; an error of nullopt means the child must succeed.
struct RunCase {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> error;
  std::string out;  // what reached our standard output
  std::string err;  // what reached our standard error
};

TEST(RunCommand, TableOfChildren) {
  TempDir t;
  // Left without any execute bit, so the exec is refused with "Permission denied" even for root.
  std::string plain = t.put("not-executable", "#!/bin/bash\necho never\n");
  // Shared by the whole table. A child that inherited this input would answer the "standard input
  // at its end" row with "[typed ahead]" instead of "[]".
  StdinTypedAhead typed;
  const RunCase cases[] = {
      {"success, both streams on the terminal",
       "bash",
       {"-c", "echo out; echo err >&2"},
       std::nullopt,
       "out\n",
       "err\n"},
      {"exit status 1",
       "bash",
       {"-c", "echo out; exit 1"},
       "命令执行失败: exit status 1",
       "out\n",
       ""},
      {"killed by a signal",
       "bash",
       {"-c", "kill -TERM $$"},
       "命令执行失败: signal: terminated",
       "",
       ""},
      {"missing program",
       kMissing,
       {"-c", "true"},
       std::string("命令执行失败: ") + kMissingText,
       "",
       ""},
      {"missing path",
       "/nonexistent/vpn-test",
       {},
       "命令执行失败: fork/exec /nonexistent/vpn-test: No such file or directory",
       "",
       ""},
      {"not executable",
       plain,
       {},
       "命令执行失败: fork/exec " + plain + ": Permission denied",
       "",
       ""},
      {"standard input at its end",
       "bash",
       {"-c", "read x; echo \"[$x]\""},
       std::nullopt,
       "[]\n",
       ""},
      {"arguments passed without a shell",
       "printf",
       {"<%s>", "a b", "$HOME", ""},
       std::nullopt,
       "<a b><$HOME><>",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureStdout();
    CaptureStderr();
    // Both captures are closed before the first expectation, since a failure message printed while
    // they are active would land in the captured text.
    auto error = runCommand(c.program, c.args);
    std::string err = GetCapturedStderr();
    std::string out = GetCapturedStdout();
    EXPECT_EQ(errorText(error), c.error);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
  }
  // Once after the loop is enough: a child left by an earlier row would still be there to find.
  expectNoChildLeft();
}

struct OutputCase {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  std::string text;
  std::optional<std::string> error;
};

TEST(RunCommandOutput, TableOfChildren) {
  StdinTypedAhead typed;
  // The runner has to read while the child is still writing. If it waited for the exit first, the
  // child would block on the full pipe and neither side would move on.
  const std::string big(200000, 'x');  // several times what a pipe holds
  // The doubled backslashes leave the escapes for the shell's printf to expand. In the Unicode
  // row, octal 343 200 200 is U+3000 and 302 240 is U+00A0, so trimming must work on whole UTF-8
  // characters and leave just "x".
  const OutputCase cases[] = {
      {"line feed removed", "bash", {"-c", "echo hello"}, "hello", std::nullopt},
      {"both streams interleaved",
       "bash",
       {"-c", "echo a; echo b >&2; echo c"},
       "a\nb\nc",
       std::nullopt},
      {"trimmed, inner line feeds kept",
       "bash",
       {"-c", "printf ' \\t\\n x \\n y \\r\\n\\n'"},
       "x \n y",
       std::nullopt},
      {"Unicode space trimmed",
       "bash",
       {"-c", "printf '\\343\\200\\200x\\302\\240'"},
       "x",
       std::nullopt},
      {"more than a pipe holds",
       "bash",
       {"-c", "head -c 200000 /dev/zero | tr '\\0' x"},
       big,
       std::nullopt},
      {"no output", "true", {}, "", std::nullopt},
      {"output of a failing child discarded",
       "bash",
       {"-c", "echo partial; exit 3"},
       "",
       "exit status 3"},
      {"killed by a signal",
       "bash",
       {"-c", "echo partial >&2; kill -KILL $$"},
       "",
       "signal: killed"},
      {"missing program", kMissing, {}, "", kMissingText},
      {"standard input at its end", "bash", {"-c", "read x; echo \"[$x]\""}, "[]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureStdout();
    auto result = runCommandOutput(c.program, c.args);
    EXPECT_EQ(GetCapturedStdout(), "");  // nothing reaches the terminal
    // A failed result falls back to the empty string, so a row with empty text is told apart from
    // a silent success by its error column.
    EXPECT_EQ(result.valueOr(""), c.text);
    EXPECT_EQ(errorText(result), c.error);
  }
  expectNoChildLeft();
}

// Both children would sleep for 60 seconds but get 300 milliseconds. The expected text shows the
// argument list in brackets, joined by spaces, and as "[]" when it is empty.
TEST(RunCommand, DeadlineKillsChildAndNamesCommand) {
  TempDir t;
  std::string sleeper = sleeperScript(t);
  struct {
    std::string program;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"bash", {"-c", "sleep 60"}, "命令执行超时: bash [-c sleep 60]"},
      {sleeper, {}, "命令执行超时: " + sleeper + " []"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto start = Clock::now();
    auto error = runCommand(c.program, c.args, 300ms);
    EXPECT_LT(Clock::now() - start, kQuick);  // cut off, not waited out
    EXPECT_EQ(errorText(error), c.error);
  }
  expectNoChildLeft();
}

TEST(RunCommandOutput, DeadlineKillsOnlyTheChild) {
  TempDir t;
  // The script writes the grandchild's number first and its own second, so a child number that can
  // be read means the other was written too. The final exec keeps the number that $$ gave.
  std::string child = t.path("child"), grandchild = t.path("grandchild");
  // The grandchild keeps the capture pipe open beyond the deadline.
  std::string script =
      "sleep 60 & echo $! > " + grandchild + "; echo $$ > " + child + "; echo early; exec sleep 60";
  // Bash has to write both numbers before the deadline: should a busy machine not get that
  // far, the run is repeated with twice the time.
  pid_t childPid = 0, grandchildPid = 0;
  // The limit runs through 1, 2, 4 and 8 seconds, at most four attempts, and the loop stops at the
  // first one that yields a child number.
  for (auto limit = 1s; childPid <= 0 && limit <= 8s; limit *= 2) {
    if (grandchildPid > 0) ::kill(grandchildPid, SIGKILL);  // left by a run cut off too soon
    // Both files are removed so that a number from an earlier attempt is not taken for this one's.
    std::filesystem::remove(child);
    std::filesystem::remove(grandchild);
    auto start = Clock::now();
    auto result = runCommandOutput("bash", {"-c", script}, limit);
    // The grandchild holds the write end for a minute, so a runner that kept reading until end of
    // input after the kill would exceed this bound.
    EXPECT_LT(Clock::now() - start, limit + kQuick);
    EXPECT_EQ(errorText(result), "命令执行超时");
    childPid = readPid(child);
    grandchildPid = readPid(grandchild);
  }
  ASSERT_GT(childPid, 0);
  ASSERT_GT(grandchildPid, 0);
  errno = 0;
  // Signal 0 delivers nothing and just tests whether the process exists. A zombie still counts as
  // existing, so ESRCH means the child was both killed and reaped.
  EXPECT_EQ(::kill(childPid, 0), -1) << "the child is still there, perhaps as a zombie";
  EXPECT_EQ(errno, ESRCH);
  // The surviving grandchild was started by bash, not by this process, so it does not count as a
  // child here.
  expectNoChildLeft();
  EXPECT_EQ(::kill(grandchildPid, 0), 0) << "only the child is killed";
  ::kill(grandchildPid, SIGKILL);
}

TEST(RunCommandOutput, GrandchildHoldingPipeDoesNotDelayReturn) {
  auto start = Clock::now();
  // Bash prints its line and exits at once, while the background sleep keeps the inherited pipe
  // open. The runner must go by the child's exit, as end of input would come a minute later. The
  // printed number lets the test kill the sleeper, found after the three characters of "hi ".
  auto result = runCommandOutput("bash", {"-c", "sleep 60 & echo \"hi $!\""});
  auto elapsed = Clock::now() - start;
  ASSERT_FALSE(result.failed()) << result.error();
  ASSERT_TRUE(result->starts_with("hi ")) << *result;
  ::kill(std::atoi(result->c_str() + 3), SIGKILL);
  EXPECT_LT(elapsed, kQuick);
}

TEST(Runners, ChildGetsOnlyStandardDescriptors) {
  // Opened the way a careless library would: without close-on-exec.
  UniqueFd stray(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(stray.valid());
  // The runners deliver output in different ways, so each entry wraps its own into a function that
  // returns the listing as text. A leaked descriptor would show up as an extra number: with the
  // stray one on 3, ls would open the directory on 4 and list five entries.
  struct {
    const char* name;
    std::function<std::string()> listing;  // the child's /proc/self/fd
  } runners[] = {
      {"runCommandOutput", [] { return runCommandOutput("ls", {"/proc/self/fd"}).valueOr(""); }},
      {"runCommand",
       [] {
         CaptureStdout();
         EXPECT_TRUE(runCommand("ls", {"/proc/self/fd"}).succeeded());
         return GetCapturedStdout();
       }},
      {"runUnlimited",
       [] {
         CaptureStdout();
         EXPECT_TRUE(runUnlimited("ls", {"/proc/self/fd"}, Output::Terminal).succeeded());
         return GetCapturedStdout();
       }},
  };
  for (const auto& r : runners) {
    SCOPED_TRACE(r.name);
    // 0, 1 and 2, and the one ls opened to list the directory.
    EXPECT_EQ(linesOf(r.listing()), (std::vector<std::string>{"0", "1", "2", "3"}));
  }
}

// This table checks success as a plain yes or no, without error text, next to what reached our two
// output streams.
struct UnlimitedCase {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  Output output;
  bool succeeded;
  std::string out;
  std::string err;
};

TEST(RunUnlimited, TableOfChildren) {
  StdinTypedAhead typed;
  // Output reaches our streams in the Terminal rows alone; Discard and Capture leave both columns
  // empty whether the child succeeds or fails.
  const UnlimitedCase cases[] = {
      {"terminal",
       "bash",
       {"-c", "echo shown; echo also >&2"},
       Output::Terminal,
       true,
       "shown\n",
       "also\n"},
      {"discarded",
       "bash",
       {"-c", "echo hidden; echo hidden >&2; exit 1"},
       Output::Discard,
       false,
       "",
       ""},
      {"captured and dropped",
       "bash",
       {"-c", "echo hidden; echo hidden >&2"},
       Output::Capture,
       true,
       "",
       ""},
      {"missing program", kMissing, {}, Output::Terminal, false, "", ""},
      {"killed by a signal", "bash", {"-c", "kill -KILL $$"}, Output::Terminal, false, "", ""},
      {"standard input at its end",
       "bash",
       {"-c", "read x; echo \"[$x]\""},
       Output::Terminal,
       true,
       "[]\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureStdout();
    CaptureStderr();
    bool ok = runUnlimited(c.program, c.args, c.output).succeeded();
    std::string err = GetCapturedStderr();
    std::string out = GetCapturedStdout();
    EXPECT_EQ(ok, c.succeeded);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
  }
  expectNoChildLeft();
}

// Sets or removes an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string, because the pointer from getenv may no longer hold the old value once
    // setenv or unsetenv has run.
    if (const char* old = ::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // A variable that was set to empty text is restored as empty, while one that was not set is
  // removed again.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Just the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RunUnlimited, NoninteractiveReplacesInheritedFrontend) {
  // An unrelated variable that must come through in both modes, so replacing the whole environment
  // would be noticed.
  ScopedEnv mark("VPN_TEST_MARK", "kept");
  struct {
    const char* inherited;  // nullptr: not set
    Environment environment;
    // A list rather than one value, so that an entry added beside the inherited "dialog" shows up
    // as two instead of hiding behind whichever a lookup finds first.
    std::vector<std::string> frontend;  // DEBIAN_FRONTEND entries the child sees
  } cases[] = {
      {"dialog", Environment::Noninteractive, {"DEBIAN_FRONTEND=noninteractive"}},
      {nullptr, Environment::Noninteractive, {"DEBIAN_FRONTEND=noninteractive"}},
      {"dialog", Environment::Inherited, {"DEBIAN_FRONTEND=dialog"}},
      {nullptr, Environment::Inherited, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inherited ? c.inherited : "unset");
    // Lives for one pass of the loop, so the next row starts from the original value.
    ScopedEnv frontend("DEBIAN_FRONTEND", c.inherited);
    CaptureStdout();
    // env prints its environment exactly as it received it, duplicates included.
    EXPECT_TRUE(runUnlimited("env", {}, Output::Terminal, c.environment).succeeded());
    std::vector<std::string> seen, marks;
    for (const auto& line : linesOf(GetCapturedStdout())) {
      if (line.starts_with("DEBIAN_FRONTEND=")) seen.push_back(line);
      if (line.starts_with("VPN_TEST_MARK=")) marks.push_back(line);
    }
    EXPECT_EQ(seen, c.frontend);
    EXPECT_EQ(marks, std::vector<std::string>{"VPN_TEST_MARK=kept"});
  }
}

}  // namespace
}  // namespace host
