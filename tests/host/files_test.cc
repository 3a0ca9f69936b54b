/*
 * Exercises the helpers that write, replace, list and read files and make directories, using real
 * files in a temporary directory. Results are judged from outside by content, permission bits,
 * owner, inode and the directory's full listing, which also shows up forgotten temporary files.
 * Failures are mostly compared as exact text naming the call, the path and the reason. Two tests
 * fork a child to do the replacing, one under a file size limit and one traced step by step, so
 * neither condition touches the test process.
 */
#include "host/files.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exposure_watch.h"
#include "temp_dir.h"

namespace host {
namespace {

// The umask belongs to the whole process, and umask() sets the new one while returning the old.
// The destructor puts it back so that one row's mask does not leak into the next.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Uses lstat, so a symbolic link is reported as itself and not as its target; the link test
// depends on this. On failure the expectation is recorded and a zeroed structure comes back.
struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Drops the file type and keeps the permission bits together with set-user-ID, set-group-ID and
// sticky.
mode_t modeOf(const std::string& path) {
  return statOf(path).st_mode & 07777;
}

// The error text, or nullopt on success, so that expectations can name either.
std::optional<std::string> errorOf(const Status& status) {
  if (status.succeeded()) return std::nullopt;
  return status.error();
}

// Directory order is not defined, so names are sorted before they are compared. A listing that
// fails is reported and yields an empty list.
std::vector<std::string> sortedEntries(const std::string& dir) {
  auto names = listDir(dir);
  EXPECT_TRUE(names.succeeded()) << names.error();
  std::vector<std::string> out = names.valueOr({});
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteFile, NewFileGetsModeLessUmask) {
  // The expected mode is the requested one with the umask bits cleared: 0666 under 027 gives 0640,
  // and 0755 under 077 gives 0700.
  struct {
    mode_t umask, mode, expected;
  } cases[] = {
      {022, 0644, 0644}, {022, 0600, 0600}, {022, 0755, 0755}, {027, 0666, 0640}, {077, 0755, 0700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.umask << " " << c.mode);
    TempDir t;
    ScopedUmask mask(c.umask);
    EXPECT_EQ(errorOf(writeFile(t.path("f"), "text\n", c.mode)), std::nullopt);
    EXPECT_EQ(slurp(t.path("f")), "text\n");
    EXPECT_EQ(modeOf(t.path("f")), c.expected);
  }
}

TEST(WriteFile, ExistingFileTruncatedAndKeepsItsMode) {
  TempDir t;
  // Longer than the new text, so a write that did not truncate would leave a visible tail.
  std::string path = t.put("f", "a much longer old content\n");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ino_t inode = statOf(path).st_ino;
  // The mode passed here, 0644, applies to creation alone; the file already exists and must stay
  // at 0600.
  EXPECT_EQ(errorOf(writeFile(path, "new\n", 0644)), std::nullopt);
  EXPECT_EQ(slurp(path), "new\n");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(statOf(path).st_ino, inode);  // written in place, not replaced
  EXPECT_EQ(sortedEntries(t.root()), std::vector<std::string>{"f"});
}

TEST(WriteFile, FailureNamesCallAndPath) {
  TempDir t;
  std::string path = t.path("missing/f");
  EXPECT_EQ(errorOf(writeFile(path, "x", 0644)), "open " + path + ": No such file or directory");
}

TEST(ReplaceFile, ExistingFileKeepsModeAndOwner) {
  TempDir t;
  std::string path = t.put("f", "a much longer old content\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // Only root can hand the file to someone else; otherwise the temporary file and the old
  // one have the same owner anyway and there is nothing to compare.
  const bool root = ::geteuid() == 0;
  if (root) {
    // Plain numbers are enough; no such user or group has to exist.
    ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
  }
  // The old file has 0640 and the call asks for 0600, so the result shows that the existing mode
  // wins by default.
  EXPECT_EQ(errorOf(replaceFile(path, "new\n", 0600)), std::nullopt);
  struct stat after = statOf(path);
  EXPECT_EQ(slurp(path), "new\n");
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
  }
  EXPECT_EQ(sortedEntries(t.root()), std::vector<std::string>{"f"});  // no temporary left
}

TEST(ReplaceFile, ExistingModeKeptOrForced) {
  // Kept with 0604 under umask 077 must still give 0604, so the umask may not trim a mode that is
  // carried over. Forced also raises 0400 to 0600, so it sets the mode exactly and does not merely
  // tighten it. In rows without an old file, oldMode goes unused.
  const struct {
    bool exists;
    mode_t oldMode, umask;
    ExistingMode existing;
    mode_t expected;
  } cases[] = {
      {true, 0644, 022, ExistingMode::Kept, 0644},   {true, 0604, 077, ExistingMode::Kept, 0604},
      {true, 0644, 022, ExistingMode::Forced, 0600}, {true, 0640, 022, ExistingMode::Forced, 0600},
      {true, 0400, 022, ExistingMode::Forced, 0600}, {true, 0644, 0, ExistingMode::Forced, 0600},
      {false, 0, 0, ExistingMode::Forced, 0600},     {false, 0, 022, ExistingMode::Forced, 0600},
      {false, 0, 077, ExistingMode::Kept, 0600},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.exists << " " << std::oct << c.oldMode << " " << c.umask
                                    << " " << static_cast<int>(c.existing));
    TempDir t;
    ScopedUmask mask(c.umask);
    std::string path = t.path("secrets");
    if (c.exists) {
      t.put("secrets", "old\n");
      // Set explicitly, because the row's umask is already in force when the old file is created.
      ASSERT_EQ(::chmod(path.c_str(), c.oldMode), 0);
      if (root) {
        ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
      }
    }
    EXPECT_EQ(errorOf(replaceFile(path, "new\n", 0600, c.existing)), std::nullopt);
    EXPECT_EQ(slurp(path), "new\n");
    EXPECT_EQ(modeOf(path), c.expected);
    if (root && c.exists) {
      EXPECT_EQ(statOf(path).st_uid, 1234u);
      EXPECT_EQ(statOf(path).st_gid, 5678u);
    }
    EXPECT_EQ(sortedEntries(t.root()), std::vector<std::string>{"secrets"});
  }
}

// The write fails part-way, as on a full disk: the file size limit is set in a child, so
// that the test process itself keeps writing freely.
TEST(ReplaceFile, FailedWriteLeavesTheOldFileWhole) {
  const std::string old = "old text, shorter than the limit\n";
  // At 4096 bytes against a limit of 1000, the write runs out part of the way through.
  const std::string text(4096, 'n');
  const struct {
    bool exists;
    ExistingMode existing;
  } cases[] = {
      {true, ExistingMode::Kept},
      {true, ExistingMode::Forced},
      {false, ExistingMode::Forced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.exists << " " << static_cast<int>(c.existing));
    TempDir t;
    std::string path = t.path("f");
    if (c.exists) {
      t.put("f", old);
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    }
    // Taken before the fork, so that the inode and mode can be compared with those found after the
    // failed replacement.
    struct stat before {};
    if (c.exists) before = statOf(path);

    // Carries the child's error text back. An expectation that failed inside the child would not
    // be counted in this process.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Going over the limit raises SIGXFSZ, which would kill the child by default. Ignoring it
    // makes the write fail with EFBIG instead, whose text is "File too large". The child leaves
    // through _exit, so it neither runs the remaining tests nor destroys its copy of the TempDir.
    if (pid == 0) {
      ::close(pipeFds[0]);
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{1000, 1000};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      std::string error = errorOf(replaceFile(path, text, 0600, c.existing)).value_or("(no error)");
      ssize_t ignored = ::write(pipeFds[1], error.data(), error.size());
      (void)ignored;
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string error;
    char buf[512];
    // Reading ends when the last write end is closed. The parent has closed its own copy by now;
    // otherwise this loop would wait forever.
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) {
      error.append(buf, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A raw wait status of 0 means a normal exit with code 0, so death by a signal fails here as
    // well.
    EXPECT_EQ(status, 0);

    // The message names the file the caller asked for, not a temporary one.
    EXPECT_EQ(error, "write " + path + ": File too large");
    if (c.exists) {
      EXPECT_EQ(slurp(path), old);
      struct stat after = statOf(path);
      // The same inode shows that the old file was never swapped out, and the text check above
      // shows that it was not written to.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(sortedEntries(t.root()), std::vector<std::string>{"f"});
    } else {
      EXPECT_EQ(sortedEntries(t.root()), std::vector<std::string>{});
    }
  }
}

// The watch stops the writer at every system call and looks at the directory and at the
// writer's open files, so a secret readable by others for a moment cannot slip through.
TEST(ReplaceFile, SecretNeverReadableByOthers) {
  const std::string secret = "psk-Zq8vW3xT";
  const std::string text = "# key\n: PSK \"" + secret + "\"\n";
  // TruncateThenTighten puts the text into a file that still has its old 0644 and calls chmod
  // afterwards, while ReplaceKept ends with the text in a file of mode 0644.
  enum class Writer { ReplaceForced, ReplaceKept, TruncateThenTighten };
  const struct {
    const char* name;
    Writer writer;
    bool exists;
    mode_t oldMode, umask;
    bool exposed;  // "secrets mode 0644" among the exposures
  } cases[] = {
      {"replaced, old file 0644", Writer::ReplaceForced, true, 0644, 022, false},
      {"replaced, old file 0664, no umask", Writer::ReplaceForced, true, 0664, 0, false},
      {"replaced, new file, no umask", Writer::ReplaceForced, false, 0, 0, false},
      // The two ways it goes wrong, so the watch is seen to catch them.
      {"written in place, tightened after", Writer::TruncateThenTighten, true, 0644, 022, true},
      {"replaced, old mode kept", Writer::ReplaceKept, true, 0644, 022, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    std::string path = t.path("secrets");
    if (c.exists) {
      t.put("secrets", "old\n");
      ASSERT_EQ(::chmod(path.c_str(), c.oldMode), 0);
    }
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child asks to be traced and stops itself before doing any work, so the watch is in place
    // before the first byte is written. Its umask is set here and leaves the parent's alone.
    if (pid == 0) {
      ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      ::raise(SIGSTOP);
      ::umask(c.umask);
      std::optional<std::string> error;
      switch (c.writer) {
        case Writer::ReplaceForced:
          error = errorOf(replaceFile(path, text, 0600, ExistingMode::Forced));
          break;
        case Writer::ReplaceKept:
          error = errorOf(replaceFile(path, text, 0600, ExistingMode::Kept));
          break;
        case Writer::TruncateThenTighten:
          error = errorOf(writeFile(path, text, 0600));
          // Between the write above and this chmod the text can be read by others, which is the
          // moment the watch has to catch.
          if (!error && ::chmod(path.c_str(), 0600) != 0) error = "chmod";
          break;
      }
      ::_exit(error ? 1 : 0);
    }
    sandbox::WatchResult r = sandbox::watchForExposures(pid, {secret}, {t.root()});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.exitStatus, 0);
    // An empty set of exposures would also come from a watch that saw nothing, so a minimum number
    // of stops is required.
    EXPECT_GT(r.stops, 10);
    if (c.exposed) {
      // Asks for this one entry rather than an exact set, leaving room for exposures under other
      // names.
      EXPECT_TRUE(r.exposures.contains(path + " mode 0644")) << testing::PrintToString(r.exposures);
    } else {
      EXPECT_EQ(r.exposures, std::set<std::string>{});
    }
    EXPECT_EQ(slurp(path), text);
    EXPECT_EQ(sortedEntries(t.root()), std::vector<std::string>{"secrets"});
  }
}

TEST(ReplaceFile, NewFileGetsModeLessUmask) {
  TempDir t;
  ScopedUmask mask(027);
  // 0666 under umask 027 gives 0640, the same rule as for writeFile.
  EXPECT_EQ(errorOf(replaceFile(t.path("f"), "new\n", 0666)), std::nullopt);
  EXPECT_EQ(slurp(t.path("f")), "new\n");
  EXPECT_EQ(modeOf(t.path("f")), 0640u);
  EXPECT_EQ(sortedEntries(t.root()), std::vector<std::string>{"f"});
}

TEST(ReplaceFile, FollowsSymbolicLinks) {
  // In the row with two links, "link" leads to "data/hop", whose own target "target" counts from
  // data and not from the directory of the first link. Resolving it from the wrong place would
  // create a stray file in the root.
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
    // The absolute path is not known until the temporary directory exists, so an empty entry in
    // the table stands for it.
    std::string linkTarget = c.linkTarget.empty() ? target : c.linkTarget;
    ASSERT_EQ(::symlink(linkTarget.c_str(), t.path("link").c_str()), 0);

    EXPECT_EQ(errorOf(replaceFile(t.path("link"), "new\n", 0644)), std::nullopt);
    // A plain rename onto the given path would have put a regular file in the link's place.
    EXPECT_TRUE(S_ISLNK(statOf(t.path("link")).st_mode));
    EXPECT_EQ(slurp(target), "new\n");
    // An existing target keeps its 0600, while the dangling link's target is created with 0644,
    // which umask 022 leaves unchanged.
    EXPECT_EQ(modeOf(target), c.targetExists ? 0600u : 0644u);
    // Both directories are listed, since a temporary file could be left beside the link or beside
    // its target.
    EXPECT_EQ(sortedEntries(t.path("data")), (std::vector<std::string>{"hop", "target"}));
    EXPECT_EQ(sortedEntries(t.root()), (std::vector<std::string>{"data", "link"}));
  }
}

TEST(ReplaceFile, FailureLeavesNoTemporaryBehind) {
  TempDir t;
  // A directory in the target's place: everything up to the rename succeeds.
  ASSERT_EQ(::mkdir(t.path("d").c_str(), 0755), 0);
  // Renaming a regular file onto a directory is refused by the system, so the failure comes at the
  // last step, when the temporary file already exists and has to be removed.
  Status replaced = replaceFile(t.path("d"), "new\n", 0644);
  ASSERT_TRUE(replaced.failed());
  EXPECT_TRUE(replaced.error().starts_with("rename ")) << replaced.error();
  EXPECT_EQ(sortedEntries(t.root()), std::vector<std::string>{"d"});
  EXPECT_EQ(sortedEntries(t.path("d")), std::vector<std::string>{});

  // Here the parent directory does not exist, and the listing shows that it is not created on the
  // way.
  std::string missing = t.path("missing/f");
  EXPECT_TRUE(replaceFile(missing, "x", 0644).failed());
  EXPECT_EQ(sortedEntries(t.root()), std::vector<std::string>{"d"});
}

TEST(MakeDirs, TableOfPaths) {
  // The trailing slash must make no difference. A regular file is a failure both as a parent
  // ("file/x") and as the final name ("file"), while a directory that is already there counts as
  // success.
  struct {
    const char* path;  // below the temporary directory
    bool made;
  } cases[] = {
      {"a", true},        {"a/b/c", true},   {"a/b/c/", true},
      {"existing", true}, {"file/x", false}, {"file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TempDir t;
    ScopedUmask mask(022);
    ASSERT_EQ(::mkdir(t.path("existing").c_str(), 0700), 0);
    t.put("file", "x");
    std::string path = t.path(c.path);
    EXPECT_EQ(makeDirs(path).succeeded(), c.made);
    if (!c.made) continue;
    EXPECT_TRUE(S_ISDIR(statOf(path).st_mode));
    // Created directories get 0755; one that was there keeps its mode.
    EXPECT_EQ(modeOf(path), std::string(c.path) == "existing" ? 0700u : 0755u);
    // Directories made on the way to the last one must have the same mode as the last.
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
  // The link points at nothing, yet its name must be listed, so entries are reported without
  // looking at what they lead to.
  ASSERT_EQ(::symlink("nowhere", t.path("l").c_str()), 0);
  EXPECT_EQ(sortedEntries(t.root()), (std::vector<std::string>{".hidden", "d", "f", "l"}));
  auto missing = listDir(t.path("missing"));
  ASSERT_TRUE(missing.failed());
  EXPECT_EQ(missing.error(), "opendir " + t.path("missing") + ": No such file or directory");
  auto file = listDir(t.path("f"));
  ASSERT_TRUE(file.failed());
  EXPECT_EQ(file.error(), "opendir " + t.path("f") + ": Not a directory");
}

TEST(ReadFile, TableOfPaths) {
  TempDir t;
  std::string big(200000, 'z');
  t.put("f", big);
  t.put("empty", "");
  ASSERT_EQ(::mkdir(t.path("d").c_str(), 0755), 0);
  const std::string noSuchFile = "open " + t.path("missing") + ": No such file or directory";
  // Opening a directory for reading succeeds and the first read fails, so its error begins with
  // "read", whereas a missing file already fails at "open".
  struct {
    std::string path;
    Missing missing;
    std::string text;
    std::string error;  // empty: no failure
  } cases[] = {
      {t.path("f"), Missing::Fails, big, ""},
      {t.path("empty"), Missing::Fails, "", ""},
      {t.path("missing"), Missing::Fails, "", noSuchFile},
      {t.path("missing"), Missing::Empty, "", ""},
      {t.path("d"), Missing::Fails, "", "read " + t.path("d") + ": Is a directory"},
      // Only a missing file counts as empty.
      {t.path("d"), Missing::Empty, "", "read " + t.path("d") + ": Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = readFile(c.path, c.missing);
    EXPECT_EQ(r.failed(), !c.error.empty());
    // The text is looked at on success alone, because a failed result holds an error in its place.
    if (r.failed()) {
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_EQ(*r, c.text);
    }
  }
}

}  // namespace
}  // namespace host
