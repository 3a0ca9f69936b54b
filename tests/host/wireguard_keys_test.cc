#include "host/wireguard_keys.h"

#include <gtest/gtest.h>

#include "host/command.h"
#include "host/files.h"
#include "host/process.h"
#include "host/temp_dir.h"
#include "skip.h"

namespace host {
namespace {

// A known pair, from `wg genkey | tee k | wg pubkey`.
TEST(WireguardKeys, PublicKeyAsWgDerivesIt) {
  EXPECT_EQ(*wireguardPublicKey("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="),
            "HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=");
  for (std::string_view bad : {"", "short=", "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk",
                               "!Anz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="}) {
    EXPECT_TRUE(wireguardPublicKey(bad).failed()) << bad;
  }
}

TEST(WireguardKeys, NewPairsAreWhatWgReadsThem) {
  auto a = newWireguardKeys();
  auto b = newWireguardKeys();
  ASSERT_FALSE(a.failed()) << a.error();
  ASSERT_FALSE(b.failed()) << b.error();
  EXPECT_NE(a->privateKey, b->privateKey);
  EXPECT_EQ(a->privateKey.size(), 44u);
  EXPECT_EQ(*wireguardPublicKey(a->privateKey), a->publicKey);
  // WireGuard's own tool, where it is installed, derives the same public key.
  TempDir dir;
  const std::string key = dir.put("key", a->privateKey + "\n");
  ProcessSpec spec{"wg", {"pubkey"}, Output::Capture, {}, std::chrono::seconds(10)};
  spec.input = key;
  ProcessResult r = runProcess(spec);
  if (r.startErrno != 0) VPN_SKIP("wg is not installed");
  ASSERT_TRUE(r.succeeded()) << r.captured;
  EXPECT_EQ(r.captured, a->publicKey + "\n");
}

}  // namespace
}  // namespace host
