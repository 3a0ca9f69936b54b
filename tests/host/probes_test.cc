#include "host/probes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace host {
namespace {

struct ProbeCase {
  const char* path;  // below the temporary directory unless absolute
  bool file;
  bool dir;
};

TEST(Probes, TableOfPaths) {
  TempDir t;
  t.put("file", "x");
  ASSERT_EQ(::mkdir(t.path("dir").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(t.path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("missing", t.path("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("file", t.path("link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink(t.path("dir").c_str(), t.path("link-to-dir").c_str()), 0);
  ASSERT_EQ(::symlink("link-to-dir", t.path("link-to-link").c_str()), 0);

  const ProbeCase cases[] = {
      {"file", true, false},
      {"/dev/null", true, false},
      {"fifo", true, false},
      {"dir", false, true},
      {"missing", false, false},
      {"file/below", false, false},
      {"dangling", false, false},
      {"link-to-file", true, false},
      {"link-to-dir", false, true},
      {"link-to-link", false, true},
      {"dir/", false, true},
      {"file/", false, false},
  };
  for (const auto& c : cases) {
    std::string path = c.path[0] == '/' ? c.path : t.path(c.path);
    SCOPED_TRACE(path);
    EXPECT_EQ(fileExists(path), c.file);
    EXPECT_EQ(dirExists(path), c.dir);
  }
  EXPECT_FALSE(fileExists(""));
  EXPECT_FALSE(dirExists(""));
}

}  // namespace
}  // namespace host
