#include "host/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace host
