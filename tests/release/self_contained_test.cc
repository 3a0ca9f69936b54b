#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/flags.h"
#include "elf_needs.h"
#include "minimal_root.h"
#include "root_run.h"
#include "skip.h"

namespace release {
namespace {

const std::string kProgram = VPN_INSTALLER_PATH;
const std::string kFetch = HTTPS_FETCH_PATH;

// RHEL 9 and its rebuilds, the oldest supported glibc distributions: glibc 2.34 and GCC 11,
// whose libgcc_s has no version node newer than GCC_7.0.0.
constexpr const char* kNewestGlibc = "2.34";
constexpr const char* kNewestLibgcc = "7.0.0";

bool isBaseLibrary(const std::string& name) {
  for (const char* lib : {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
                          "libresolv.so.2", "libgcc_s.so.1"}) {
    if (name == lib) return true;
  }
  return name.starts_with("ld-linux");
}

TEST(SelfContainedProgram, AsksTheSystemOnlyForOldEnoughGlibcAndLibgcc) {
  host::ProcessResult dump = runCaptured("objdump", {"-p", kProgram});
  ASSERT_TRUE(dump.succeeded()) << dump.captured;
  ElfNeeds needs = parseObjdump(dump.captured);
  ASSERT_FALSE(needs.libraries.empty()) << dump.captured;

  for (const auto& lib : needs.libraries) EXPECT_TRUE(isBaseLibrary(lib)) << "needs " << lib;
  for (const auto& [lib, versions] : needs.versions) {
    for (const auto& v : versions) {
      if (v.starts_with("GLIBC_")) {
        EXPECT_LE(compareVersions(v.substr(6), kNewestGlibc), 0) << lib << " " << v;
      } else if (v.starts_with("GCC_")) {
        EXPECT_LE(compareVersions(v.substr(4), kNewestLibgcc), 0) << lib << " " << v;
      } else {
        ADD_FAILURE() << "asks " << lib << " for " << v;
      }
    }
  }
}

class FreshDebianRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) VPN_SKIP("needs root for debootstrap, unshare, mount and chroot");
    MinimalRoot r = minimalRoot();
    if (r.skip) VPN_SKIP(*r.skip);
    ASSERT_EQ(r.error, "");
    root_ = r.path;
  }

  std::string root_;
};

TEST_F(FreshDebianRoot, ProgramPrintsItsUsage) {
  // Without this the run below would prove nothing.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ + "/usr/lib")) {
    std::string name = entry.path().filename();
    for (const char* absent : {"libcurl", "libssl.so", "libcrypto.so"}) {
      ASSERT_FALSE(name.starts_with(absent)) << "the root is not fresh: " << entry.path();
    }
  }

  RootRun run = runInRoot(root_, R"(cp "$PROGRAM" "$NEWROOT/usr/local/bin/vpn-installer")",
                          {"PROGRAM=" + kProgram}, {"/usr/local/bin/vpn-installer", "-h"});
  EXPECT_EQ(run.exitStatus, 0) << run.log;
  EXPECT_EQ(run.err, app::usageText("/usr/local/bin/vpn-installer")) << run.log;
  EXPECT_EQ(run.out, "");
}

// Where a distribution keeps its trusted certificates; $CA is the bundle. The minimal root
// has none of its own.
struct BundleLayout {
  const char* distribution;
  const char* place;  // bash, run before the chroot
  bool verified;
};

constexpr BundleLayout kLayouts[] = {
    {"Debian", R"(install -D -m 0644 "$CA" "$NEWROOT/etc/ssl/certs/ca-certificates.crt")", true},
    {"RHEL",
     R"(install -D -m 0644 "$CA" "$NEWROOT/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"
        mkdir -p "$NEWROOT/etc/pki/tls/certs" "$NEWROOT/etc/ssl"
        ln -s /etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem "$NEWROOT/etc/pki/tls/certs/ca-bundle.crt"
        ln -s /etc/pki/tls/certs "$NEWROOT/etc/ssl/certs")",
     true},
    {"openSUSE", R"(install -D -m 0644 "$CA" "$NEWROOT/etc/ssl/ca-bundle.pem")", true},
    {"Alpine", R"(install -D -m 0644 "$CA" "$NEWROOT/etc/ssl/cert.pem")", true},
    {"none", "", false},
};

// A TLS server on the namespace's loopback serving $WWW, and the fetcher in the root.
constexpr const char* kServe = R"(
(cd "$WWW" && exec openssl s_server -quiet -accept 127.0.0.1:4433 -cert "$CA" -key "$KEY" -WWW) >/dev/null 2>&1 &
for i in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/4433) 2>/dev/null && break; sleep 0.05; done
cp "$FETCH" "$NEWROOT/usr/local/bin/https_fetch"
)";

TEST_F(FreshDebianRoot, HttpsVerifiesWithTheBundleWhereverTheDistributionKeepsIt) {
  std::string dir = "/tmp/vpn-release-tls-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::string ca = dir + "/ca.pem", key = dir + "/key.pem", www = dir + "/www";
  host::ProcessResult made = runCaptured(
      "openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                  "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", ca});
  ASSERT_TRUE(made.succeeded()) << made.captured;
  std::filesystem::create_directory(www);
  std::string served = "served in " + dir + "\n";
  {
    FILE* f = std::fopen((www + "/probe").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(served.c_str(), f);
    std::fclose(f);
  }

  for (const auto& layout : kLayouts) {
    SCOPED_TRACE(layout.distribution);
    RootRun run = runInRoot(root_, std::string(layout.place) + kServe,
                            {"CA=" + ca, "KEY=" + key, "WWW=" + www, "FETCH=" + kFetch},
                            {"/usr/local/bin/https_fetch", "https://127.0.0.1:4433/probe"});
    if (layout.verified) {
      EXPECT_EQ(run.exitStatus, 0) << run.err << run.log;
      EXPECT_EQ(run.out, served);
    } else {
      EXPECT_EQ(run.exitStatus, 1) << run.err << run.log;
      EXPECT_EQ(run.out, "");
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace release
