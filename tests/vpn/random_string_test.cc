#include "vpn/random_string.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vpn {
namespace {

// Hands out the given bytes in order, then fails.
ByteSource scripted(std::vector<unsigned char> bytes) {
  auto pos = std::make_shared<size_t>(0);
  return [bytes = std::move(bytes), pos](unsigned char* buf, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (*pos == bytes.size()) return host::Status::failure("out of bytes");
      buf[i] = bytes[(*pos)++];
    }
    return host::Status::success();
  };
}

TEST(RandString, LengthAndAlphabet) {
  for (size_t n : {0, 1, 5, 7, 20, 300}) {
    std::string s = randString(n);
    ASSERT_EQ(s.size(), n);
    EXPECT_EQ(s.find_first_not_of(randAlphabet), std::string::npos) << s;
  }
}

TEST(RandString, CallsDiffer) {
  // Two equal 20-character keys would mean a 1 in 62^20 chance, or a broken source.
  EXPECT_NE(randString(20), randString(20));
}

// Bytes 248..255 would give the first eight letters a fifth chance each; they are dropped.
TEST(RandString, DropsBytesThatWouldBias) {
  std::vector<unsigned char> bytes = {255, 248, 0, 61, 62, 247, 100};
  bytes.resize(128, 250);  // two full batches, the rest all rejected
  auto s = randStringFrom(5, scripted(bytes));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, "a9a9M");
}

TEST(RandString, ReadsMoreWhenABatchIsAllRejected) {
  std::vector<unsigned char> bytes(64, 255);
  bytes.push_back(1);
  bytes.resize(128, 2);
  auto s = randStringFrom(3, scripted(bytes));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, "bcc");
}

TEST(RandString, FailingSourceGivesNothing) {
  EXPECT_FALSE(randStringFrom(5, scripted({})).has_value());
  // The source fails after one batch: no short string either.
  EXPECT_FALSE(randStringFrom(100, scripted(std::vector<unsigned char>(64, 1))).has_value());
}

}  // namespace
}  // namespace vpn
