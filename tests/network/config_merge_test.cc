/*
 * Pins down how settings are merged into a configuration file, first as text and then on disk. The
 * SysctlMerge tests hand strings to mergeSettings and compare the whole result. The
 * UpdateConfigFile tests run updateConfigFile inside a temporary directory and also look at mode,
 * owner, links and error text. Both groups share kTwo and the lines F and S that it yields with
 * the separator " = ".
 */
#include "network/config_merge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "network/sysctl.h"

namespace network {
namespace {

// Order matters: settings the file lacks are appended in this order, while lines already there
// keep their place.
const Settings kTwo = {{"net.ipv4.ip_forward", "1"}, {"net.ipv4.conf.all.send_redirects", "0"}};
const std::string F = "net.ipv4.ip_forward = 1";
const std::string S = "net.ipv4.conf.all.send_redirects = 0";

// A line is replaced whole when its key, with spaces dropped, equals a setting's name; a tab
// before the equals sign prevents the match. Keys not found go to the end behind one extra line
// feed, which makes a blank line if the text already ended in a line feed, but merely ends the
// last line if it did not.
TEST(SysctlMerge, TableOfFiles) {
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"missing or empty file", "", "\n" + F + "\n" + S + "\n"},
      {"ends with a line feed", "a = b\n", "a = b\n\n" + F + "\n" + S + "\n"},
      {"no final line feed", "a = b", "a = b\n" + F + "\n" + S + "\n"},
      {"rewritten in place", "x = 1\nnet.ipv4.ip_forward = 0\ny = 2\n",
       "x = 1\n" + F + "\ny = 2\n\n" + S + "\n"},
      {"all set, final line feed kept single",
       "net.ipv4.ip_forward=0\nnet.ipv4.conf.all.send_redirects = 1\n", F + "\n" + S + "\n"},
      {"all set, no final line feed", "net.ipv4.conf.all.send_redirects=1\nnet.ipv4.ip_forward=0",
       S + "\n" + F + "\n"},
      {"spacing, indent and trailing comment",
       "  net.ipv4. ip_forward   =0 # old\n\tnet.ipv4.conf.all.send_redirects= 1\n",
       F + "\n" + S + "\n"},
      {"comment kept", "# net.ipv4.ip_forward = 1\n  #net.ipv4.conf.all.send_redirects=0\n",
       "# net.ipv4.ip_forward = 1\n  #net.ipv4.conf.all.send_redirects=0\n\n" + F + "\n" + S +
           "\n"},
      {"tab before the equals sign", "net.ipv4.ip_forward\t= 0\n",
       "net.ipv4.ip_forward\t= 0\n\n" + F + "\n" + S + "\n"},
      {"carriage returns", "net.ipv4.ip_forward = 0\r\nother = 1\r\n",
       F + "\nother = 1\r\n\n" + S + "\n"},
      {"duplicates each rewritten", "net.ipv4.ip_forward = 0\nnet.ipv4.ip_forward=0\n",
       F + "\n" + F + "\n\n" + S + "\n"},
      {"longer key", "net.ipv4.ip_forward_extra = 0\n",
       "net.ipv4.ip_forward_extra = 0\n\n" + F + "\n" + S + "\n"},
      {"key without equals sign", "net.ipv4.ip_forward\n",
       "net.ipv4.ip_forward\n\n" + F + "\n" + S + "\n"},
      {"other letter case", "NET.IPV4.IP_FORWARD = 0",
       "NET.IPV4.IP_FORWARD = 0\n" + F + "\n" + S + "\n"},
  };
  for (const auto& c : cases) {
    const std::string merged = mergeSettings(c.text, kTwo, " = ");
    EXPECT_EQ(merged, c.expected) << c.what;
    // Merging must settle in one pass, or each run would grow the file: "a = b" gains both lines
    // the first time, then both keys are found and nothing is added.
    EXPECT_EQ(mergeSettings(merged, kTwo, " = "), merged) << c.what << " (second merge)";
  }
}

TEST(SysctlMerge, SeparatorIsWrittenAsGivenAndMatchedTrimmed) {
  // The separator is looked for without its space, so "key : x" matches and comes out as "key: y".
  EXPECT_EQ(mergeSettings("net.ipv4.ip_forward = 0\nkey : x\n", {{"key", "y"}}, ": "),
            "net.ipv4.ip_forward = 0\nkey: y\n");
  EXPECT_EQ(mergeSettings("key = 1\n", {{"key", "0"}}, "="), "key=0\n");
}

TEST(SysctlMerge, KernelSettingsIntoMissingFile) {
  EXPECT_EQ(mergeSettings("", kernelSettings(), " = "),
            "\n"
            "net.ipv4.ip_forward = 1\n"
            "net.ipv4.conf.all.send_redirects = 0\n"
            "net.ipv4.conf.default.send_redirects = 0\n"
            "net.ipv4.conf.all.accept_redirects = 0\n"
            "net.ipv4.conf.default.accept_redirects = 0\n");
}

class UpdateConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/config_merge_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  static void put(const std::string& p, const std::string& text, mode_t mode) {
    std::ofstream(p, std::ios::binary) << text;
    // The umask cuts the mode a file is created with, so chmod sets the exact bits the tests
    // compare later.
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  }
  static std::string read(const std::string& p) {
    std::ostringstream out;
    out << std::ifstream(p, std::ios::binary).rdbuf();
    return out.str();
  }
  static struct stat statOf(const std::string& p) {
    struct stat st {};
    // lstat describes a link itself, not its target. ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
  }

  std::string dir_;
};

TEST_F(UpdateConfigFile, MissingFileIsCreatedWithMode0644) {
  // The umask is process-wide and affects a new file's mode, so it is fixed for this call and
  // restored before an ASSERT can leave the test.
  mode_t old = ::umask(022);
  host::Status merged = updateConfigFile(path("sysctl.conf"), kTwo, " = ");
  ::umask(old);

  ASSERT_FALSE(merged.failed()) << merged.error();
  EXPECT_EQ(read(path("sysctl.conf")), "\n" + F + "\n" + S + "\n");
  EXPECT_EQ(statOf(path("sysctl.conf")).st_mode & 07777, 0644u);
}

TEST_F(UpdateConfigFile, ExistingFileKeepsModeAndOwner) {
  const std::string p = path("sysctl.conf");
  put(p, "net.ipv4.ip_forward = 0\n", 0600);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(p.c_str(), 1234, 5678), 0);
  }

  ASSERT_FALSE(updateConfigFile(p, kTwo, " = ").failed());

  EXPECT_EQ(read(p), F + "\n\n" + S + "\n");
  struct stat st = statOf(p);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
}

TEST_F(UpdateConfigFile, SymbolicLinkIsFollowed) {
  put(path("target.conf"), "a = b\n", 0640);
  // The relative target resolves from the link's own directory. Replacing the link by a regular
  // file would fail the S_ISLNK check below.
  ASSERT_EQ(::symlink("target.conf", path("link.conf").c_str()), 0);

  ASSERT_FALSE(updateConfigFile(path("link.conf"), kTwo, " = ").failed());

  EXPECT_TRUE(S_ISLNK(statOf(path("link.conf")).st_mode));
  EXPECT_EQ(read(path("target.conf")), "a = b\n\n" + F + "\n" + S + "\n");
  EXPECT_EQ(statOf(path("target.conf")).st_mode & 07777, 0640u);
}

TEST_F(UpdateConfigFile, UnreadablePathIsReportedAndLeftAlone) {
  ASSERT_TRUE(std::filesystem::create_directory(path("dir.conf")));
  put(path("plain"), "keep me", 0644);

  // Neither path relies on permission bits, which root would bypass: one is a directory, the other
  // leads through a regular file.
  for (const std::string& bad : {path("dir.conf"), path("plain") + "/below"}) {
    host::Status merged = updateConfigFile(bad, kTwo, " = ");
    ASSERT_TRUE(merged.failed()) << bad;
    EXPECT_NE(merged.error().find(bad), std::string::npos) << merged.error();
  }
  EXPECT_TRUE(std::filesystem::is_empty(path("dir.conf")));
  EXPECT_EQ(read(path("plain")), "keep me");
  // Just the two entries made above: a failed update leaves no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
}

}  // namespace
}  // namespace network
