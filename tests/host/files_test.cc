#include "host/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace host {
namespace {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

mode_t modeOf(const std::string& path) {
  return statOf(path).st_mode & 07777;
}

std::vector<std::string> sortedEntries(const std::string& dir) {
  auto names = listDir(dir);
  EXPECT_TRUE(names.has_value()) << dir;
  std::vector<std::string> out = names.value_or(std::vector<std::string>{});
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteFile, NewFileGetsModeLessUmask) {
  struct {
    mode_t umask, mode, expected;
  } cases[] = {
      {022, 0644, 0644},
      {022, 0600, 0600},
      {022, 0755, 0755},
      {027, 0666, 0640},
      {077, 0755, 0700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.umask << " " << c.mode);
    TempDir t;
    ScopedUmask mask(c.umask);
    EXPECT_EQ(writeFile(t.path("f"), "text\n", c.mode), std::nullopt);
    EXPECT_EQ(slurp(t.path("f")), "text\n");
    EXPECT_EQ(modeOf(t.path("f")), c.expected);
  }
}

TEST(WriteFile, ExistingFileTruncatedAndKeepsItsMode) {
  TempDir t;
  std::string path = t.put("f", "a much longer old content\n");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ino_t inode = statOf(path).st_ino;
  EXPECT_EQ(writeFile(path, "new\n", 0644), std::nullopt);
  EXPECT_EQ(slurp(path), "new\n");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(statOf(path).st_ino, inode);  // written in place, not replaced
  EXPECT_EQ(sortedEntries(t.root()), std::vector<std::string>{"f"});
}

TEST(WriteFile, FailureNamesCallAndPath) {
  TempDir t;
  std::string path = t.path("missing/f");
  EXPECT_EQ(writeFile(path, "x", 0644), "open " + path + ": No such file or directory");
}

TEST(ReplaceFile, ExistingFileKeepsModeAndOwner) {
  TempDir t;
  std::string path = t.put("f", "a much longer old content\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // Only root can hand the file to someone else; otherwise the temporary file and the old
  // one have the same owner anyway and there is nothing to compare.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
  }
  EXPECT_EQ(replaceFile(path, "new\n", 0600), std::nullopt);
  struct stat after = statOf(path);
  EXPECT_EQ(slurp(path), "new\n");
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
  }
  EXPECT_EQ(sortedEntries(t.root()), std::vector<std::string>{"f"});  // no temporary left
}

TEST(ReplaceFile, NewFileGetsModeLessUmask) {
  TempDir t;
  ScopedUmask mask(027);
  EXPECT_EQ(replaceFile(t.path("f"), "new\n", 0666), std::nullopt);
  EXPECT_EQ(slurp(t.path("f")), "new\n");
  EXPECT_EQ(modeOf(t.path("f")), 0640u);
  EXPECT_EQ(sortedEntries(t.root()), std::vector<std::string>{"f"});
}

TEST(ReplaceFile, FollowsSymbolicLinks) {
  struct {
    const char* name;
    std::string linkTarget;  // of "link"
    bool targetExists;
  } cases[] = {
      {"relative link", "data/target", true},
      {"link to a link", "data/hop", true},
      {"absolute link", "", true},  // filled in below
      {"dangling link", "data/target", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    ScopedUmask mask(022);
    ASSERT_EQ(::mkdir(t.path("data").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("target", t.path("data/hop").c_str()), 0);
    std::string target = t.path("data/target");
    if (c.targetExists) {
      t.put("data/target", "old\n");
      ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    }
    std::string linkTarget = c.linkTarget.empty() ? target : c.linkTarget;
    ASSERT_EQ(::symlink(linkTarget.c_str(), t.path("link").c_str()), 0);

    EXPECT_EQ(replaceFile(t.path("link"), "new\n", 0644), std::nullopt);
    EXPECT_TRUE(S_ISLNK(statOf(t.path("link")).st_mode));
    EXPECT_EQ(slurp(target), "new\n");
    EXPECT_EQ(modeOf(target), c.targetExists ? 0600u : 0644u);
    EXPECT_EQ(sortedEntries(t.path("data")), (std::vector<std::string>{"hop", "target"}));
    EXPECT_EQ(sortedEntries(t.root()), (std::vector<std::string>{"data", "link"}));
  }
}

TEST(ReplaceFile, FailureLeavesNoTemporaryBehind) {
  TempDir t;
  // A directory in the target's place: everything up to the rename succeeds.
  ASSERT_EQ(::mkdir(t.path("d").c_str(), 0755), 0);
  auto error = replaceFile(t.path("d"), "new\n", 0644);
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->starts_with("rename ")) << *error;
  EXPECT_EQ(sortedEntries(t.root()), std::vector<std::string>{"d"});
  EXPECT_EQ(sortedEntries(t.path("d")), std::vector<std::string>{});

  std::string missing = t.path("missing/f");
  EXPECT_TRUE(replaceFile(missing, "x", 0644).has_value());
  EXPECT_EQ(sortedEntries(t.root()), std::vector<std::string>{"d"});
}

TEST(MakeDirs, TableOfPaths) {
  struct {
    const char* path;  // below the temporary directory
    bool made;
  } cases[] = {
      {"a", true},
      {"a/b/c", true},
      {"a/b/c/", true},
      {"existing", true},
      {"file/x", false},
      {"file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TempDir t;
    ScopedUmask mask(022);
    ASSERT_EQ(::mkdir(t.path("existing").c_str(), 0700), 0);
    t.put("file", "x");
    std::string path = t.path(c.path);
    EXPECT_EQ(makeDirs(path), c.made);
    if (!c.made) continue;
    EXPECT_TRUE(S_ISDIR(statOf(path).st_mode));
    // Created directories get 0755; one that was there keeps its mode.
    EXPECT_EQ(modeOf(path), std::string(c.path) == "existing" ? 0700u : 0755u);
    if (std::string(c.path).starts_with("a/")) {
      EXPECT_EQ(modeOf(t.path("a")), 0755u);
    }
  }
}

TEST(ListDir, NamesWithoutDots) {
  TempDir t;
  EXPECT_EQ(sortedEntries(t.root()), std::vector<std::string>{});
  t.put("f", "");
  t.put(".hidden", "");
  ASSERT_EQ(::mkdir(t.path("d").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("nowhere", t.path("l").c_str()), 0);
  EXPECT_EQ(sortedEntries(t.root()), (std::vector<std::string>{".hidden", "d", "f", "l"}));
  EXPECT_EQ(listDir(t.path("missing")), std::nullopt);
  EXPECT_EQ(listDir(t.path("f")), std::nullopt);
}

TEST(ReadFile, TableOfPaths) {
  TempDir t;
  std::string big(200000, 'z');
  t.put("f", big);
  t.put("empty", "");
  ASSERT_EQ(::mkdir(t.path("d").c_str(), 0755), 0);
  struct {
    std::string path;
    std::string text;
    int errnum;
    std::string error;
  } cases[] = {
      {t.path("f"), big, 0, ""},
      {t.path("empty"), "", 0, ""},
      {t.path("missing"), "", ENOENT, "open " + t.path("missing") + ": No such file or directory"},
      {t.path("d"), "", EISDIR, "read " + t.path("d") + ": Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ReadResult r = readFile(c.path);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.errnum, c.errnum);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(static_cast<bool>(r), c.errnum == 0);
  }
}

}  // namespace
}  // namespace host
