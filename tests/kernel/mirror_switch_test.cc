// The fetch, verify, run and refresh steps of the mirror switch, with stand-ins for curl and
// apt found through a search path that holds nothing else (bash is the real one), so no
// real package tool can ever be reached. The digest is injected, which the program itself
// never allows.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "host/sha256.h"
#include "host/text.h"
#include "kernel/mirror_commands.h"
#include "kernel/mirrors.h"

namespace kernel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUrl = "http://127.0.0.1:9/ChangeMirrors.sh";
const std::string kWarning = "\033[33m 警告：软件源切换失败，继续使用当前源\n";

enum class Digest { Match, MatchUpperCase, Mismatch };

class MirrorSwitch : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mirror-switch-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "bin");
    fs::create_symlink("/bin/bash", dir_ / "bin" / "bash");

    if (const char* p = ::getenv("PATH")) savedPath_ = p;
    if (const char* f = ::getenv("DEBIAN_FRONTEND")) savedFrontend_ = f;
    ::setenv("PATH", (dir_ / "bin").c_str(), 1);
    ::unsetenv("DEBIAN_FRONTEND");
  }

  void TearDown() override {
    if (savedPath_) ::setenv("PATH", savedPath_->c_str(), 1);
    if (savedFrontend_) ::setenv("DEBIAN_FRONTEND", savedFrontend_->c_str(), 1);
    fs::remove_all(dir_);
  }

  std::string log() const { return dir_ / "log"; }

  void write(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
  }

  // The "fetched" script records how it was started; curl writes it whole in every case.
  void standIns(int curlStatus, int scriptStatus) {
    write(dir_ / "fixture.sh", "printf 'script %s' \"$0\" >> " + log() +
                                   "\nprintf ' %s' \"$@\" >> " + log() + "\necho >> " + log() +
                                   "\nexit " + std::to_string(scriptStatus) + "\n");
    write(dir_ / "bin" / "curl", "#!/bin/bash\nprintf 'curl' >> " + log() +
                                     "\nprintf ' %s' \"$@\" >> " + log() + "\necho >> " + log() +
                                     "\n/usr/bin/stat -c 'mode %a' \"$3\" >> " + log() +
                                     "\n/bin/cat " + (dir_ / "fixture.sh").string() +
                                     " > \"$3\"\nexit " + std::to_string(curlStatus) + "\n");
    write(dir_ / "bin" / "apt",
          "#!/bin/bash\nprintf 'apt' >> " + log() + "\nprintf ' %s' \"$@\" >> " + log() +
              "\necho \" DEBIAN_FRONTEND=${DEBIAN_FRONTEND-unset}\" >> " + log() + "\n");
  }

  std::string digest(Digest kind) {
    std::string hex = host::fileSha256(dir_ / "fixture.sh").valueOr("");
    if (kind == Digest::MatchUpperCase) {
      for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (kind == Digest::Mismatch) hex[0] = hex[0] == '0' ? '1' : '0';
    return hex;
  }

  std::string readLog() const {
    std::ifstream in(log());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  std::optional<std::string> savedPath_, savedFrontend_;
};

TEST_F(MirrorSwitch, RunsOnlyAVerifiedScriptAndRefreshesOnlyAfterSuccess) {
  const struct {
    const char* name;
    int curlStatus, scriptStatus;
    Digest digest;
    bool scriptRuns, succeeds;
  } cases[] = {
      {"switched", 0, 0, Digest::Match, true, true},
      {"digest in capitals", 0, 0, Digest::MatchUpperCase, true, true},
      {"digest differs", 0, 0, Digest::Mismatch, false, false},
      {"curl fails", 22, 0, Digest::Match, false, false},
      {"script fails", 0, 1, Digest::Match, true, false},
  };
  const std::vector<std::string> options = mirrorScriptOptions(false, "mirrors.aliyun.com");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log());
    standIns(c.curlStatus, c.scriptStatus);
    std::string expectedDigest = digest(c.digest);

    testing::internal::CaptureStdout();
    switchMirrors({kUrl, expectedDigest}, options);
    std::string out = testing::internal::GetCapturedStdout();

    std::string text = readLog();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("-o (/tmp/ChangeMirrors-[A-Za-z0-9]{6}) ")))
        << text;
    const std::string scriptFile = m[1];

    std::string expected = "curl -sSL -o " + scriptFile + " " + kUrl + "\nmode 600\n";
    if (c.scriptRuns) {
      expected += "script " + scriptFile;
      for (const auto& o : options) expected += " " + o;
      expected += "\n";
    }
    if (c.succeeds) expected += "apt update -qq DEBIAN_FRONTEND=unset\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(out, c.succeeds ? "" : kWarning);
    EXPECT_FALSE(fs::exists(scriptFile)) << scriptFile;
  }
}

TEST_F(MirrorSwitch, MissingScriptFileNeverRuns) {
  standIns(0, 0);
  EXPECT_TRUE(runVerifiedScript((dir_ / "absent.sh").string(), digest(Digest::Match), {}).failed());
  EXPECT_FALSE(fs::exists(log()));
}

}  // namespace
}  // namespace kernel
