#include "host/sha256.h"

#include <gtest/gtest.h>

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
    ASSERT_FALSE(file.failed()) << file.error();
    std::ofstream(file->path(), std::ios::binary) << c.contents;
    Result<std::string> d = fileSha256(file->path());
    ASSERT_FALSE(d.failed()) << d.error();
    EXPECT_EQ(d.value(), c.hex) << c.contents.size() << " bytes";
  }
}

TEST(FileSha256, UnreadableFileIsAnErrorNamingThePath) {
  Result<std::string> d = fileSha256("/nonexistent/ChangeMirrors.sh");
  ASSERT_TRUE(d.failed());
  EXPECT_EQ(d.error(), "open /nonexistent/ChangeMirrors.sh: No such file or directory");
}

TEST(Sha256Hex, KnownDigests) {
  const struct {
    std::string text;
    std::string hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // The whole view, a NUL included.
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256Hex(c.text), c.hex) << c.hex;
}

}  // namespace
}  // namespace host
