#include "host/sha256.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "host/temp_file.h"

namespace host {
namespace {

// Test vectors of FIPS 180-4 (examples of the Secure Hash Standard).
TEST(FileSha256, KnownVectors) {
  const struct {
    std::string contents;
    std::string hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // Longer than one read.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    auto file = TempFile::create("/tmp/sha256-test-XXXXXX");
    ASSERT_TRUE(file);
    std::ofstream(file->path(), std::ios::binary) << c.contents;
    FileDigest d = fileSha256(file->path());
    EXPECT_FALSE(d.failed());
    EXPECT_EQ(d.hex, c.hex) << c.contents.size() << " bytes";
  }
}

TEST(FileSha256, UnreadableFileIsAnErrorNamingThePath) {
  FileDigest d = fileSha256("/nonexistent/ChangeMirrors.sh");
  EXPECT_EQ(d.hex, "");
  ASSERT_TRUE(d.failed());
  EXPECT_EQ(d.status.error(), "open /nonexistent/ChangeMirrors.sh: No such file or directory");
}

TEST(TempFile, OwnerOnlyUniqueAndRemovedWithItsOwner) {
  std::string first, second;
  {
    auto a = TempFile::create("/tmp/temp-file-test-XXXXXX");
    auto b = TempFile::create("/tmp/temp-file-test-XXXXXX");
    ASSERT_TRUE(a && b);
    first = a->path();
    second = b->path();
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind("/tmp/temp-file-test-", 0), 0u);
    struct stat st;
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    TempFile moved = std::move(*b);
    EXPECT_EQ(moved.path(), second);
    b.reset();  // the moved-from owner must not remove the file
    EXPECT_EQ(::access(second.c_str(), F_OK), 0);
  }
  EXPECT_NE(::access(first.c_str(), F_OK), 0);
  EXPECT_NE(::access(second.c_str(), F_OK), 0);
}

TEST(TempFile, MissingDirectoryIsAnError) {
  std::string error;
  EXPECT_FALSE(TempFile::create("/nonexistent/x-XXXXXX", &error));
  EXPECT_EQ(error, "create /nonexistent/x-XXXXXX: No such file or directory");
}

}  // namespace
}  // namespace host
