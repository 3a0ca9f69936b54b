#include "host/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

namespace host {
namespace {

TEST(TempFile, OwnerOnlyUniqueAndRemovedWithItsOwner) {
  std::string first, second;
  {
    auto a = TempFile::create("/tmp/temp-file-test-XXXXXX");
    ASSERT_FALSE(a.failed()) << a.error();
    first = a->path();
    EXPECT_EQ(first.rfind("/tmp/temp-file-test-", 0), 0u);
    struct stat st;
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    std::optional<TempFile> moved;
    {
      auto b = TempFile::create("/tmp/temp-file-test-XXXXXX");
      ASSERT_FALSE(b.failed()) << b.error();
      second = b->path();
      EXPECT_NE(first, second);
      moved.emplace(std::move(b).value());
    }  // the moved-from owner must not remove the file
    EXPECT_EQ(moved->path(), second);
    EXPECT_EQ(::access(second.c_str(), F_OK), 0);
  }
  EXPECT_NE(::access(first.c_str(), F_OK), 0);
  EXPECT_NE(::access(second.c_str(), F_OK), 0);
}

TEST(TempFile, MissingDirectoryIsAnError) {
  auto file = TempFile::create("/nonexistent/x-XXXXXX");
  ASSERT_TRUE(file.failed());
  EXPECT_EQ(file.error(), "create /nonexistent/x-XXXXXX: No such file or directory");
}

// A directory goes with everything in it, and only with its last owner.
TEST(TempDir, OwnerOnlyAndRemovedWithWhatItHolds) {
  std::string path;
  {
    std::optional<TempDir> moved;
    {
      auto d = TempDir::create("/tmp/temp-dir-test-XXXXXX");
      ASSERT_FALSE(d.failed()) << d.error();
      path = d->path();
      struct stat st;
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      ASSERT_EQ(::mkdir((path + "/sub").c_str(), 0700), 0);
      FILE* f = std::fopen((path + "/sub/file").c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
      moved.emplace(std::move(d).value());
    }
    EXPECT_EQ(::access((path + "/sub/file").c_str(), F_OK), 0);
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  EXPECT_TRUE(TempDir::create("/nonexistent/x-XXXXXX").failed());
}

}  // namespace
}  // namespace host
