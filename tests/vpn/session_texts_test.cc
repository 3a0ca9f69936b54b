/*
 * Feeds literal text to two parsers and compares the results with tables of expected values.
 * ikeSessions picks the sessions of one connection out of a charon status listing, and
 * sessionRecord splits a short note into a pppd number, a peer address and an account name. Both
 * take strings, so the tests need no running daemon.
 */
#include "vpn/people/session_texts.h"

#include <gtest/gtest.h>

namespace vpn {
namespace {

// charon's statusall as strongSwan 5.9 prints it: the first line of an SA gives its state and
// "<local>[<id>]...<remote>[<id>]", where an identity may be a distinguished name with spaces;
// the EAP identity follows once it is known.
TEST(IkeSessions, EverySaNotBeingDeletedWithItsIdentityAndClient) {
  // SA 3 has both a bracketed remote identity and a later EAP line, and the EAP name must win:
  // CAROL, not 203.0.113.9. The "{5}" line describes a child SA and must not add a session.
  const std::string status =
      "Connections:\n"
      "   IKEv2-EAP:  %any...%any  IKEv2, dpddelay=300s\n"
      "Security Associations (3 up, 2 connecting):\n"
      "   IKEv2-EAP[3]: ESTABLISHED 2 minutes ago, "
      "192.0.2.1[vpn.example]...203.0.113.9[203.0.113.9]\n"
      "   IKEv2-EAP[3]: Remote EAP identity: CAROL\n"
      "   IKEv2-EAP[3]: IKEv2 SPIs: 1_i 2_r*, rekeying in 7 hours\n"
      "   IKEv2-EAP[3]: IKE proposal: AES_CBC_256/HMAC_SHA2_256_128/PRF_HMAC_SHA2_256/MODP_2048\n"
      "   IKEv2-EAP{5}:  INSTALLED, TUNNEL, reqid 1, ESP in UDP SPIs: c1_i c2_o\n"
      "   IKEv2-EAP[4]: ESTABLISHED 5 seconds ago, 192.0.2.1[C=CN, O=vpn, CN=192.0.2.1]..."
      "198.51.100.7[C=CN, O=Home, CN=laptop]\n"
      "   IKEv2-EAP[5]: CONNECTING, 192.0.2.1[%any]...203.0.113.12[@carol]\n"
      "   IKEv2-EAP[6]: REKEYING 1 hour ago, 192.0.2.1[192.0.2.1]...203.0.113.13[dave]\n"
      "   IKEv2-EAP[7]: DELETING, 192.0.2.1[192.0.2.1]...203.0.113.14[erin]\n"
      "    L2TP-PSK[8]: ESTABLISHED 3 seconds ago, 192.0.2.1[192.0.2.1]...203.0.113.15[10.0.0.2]\n";
  // SA 7 drops out because it is DELETING and SA 8 because it belongs to L2TP-PSK, which leaves 3,
  // 4, 5 and 6.
  const auto sessions = ikeSessions(status, "IKEv2-EAP");
  // Must stop the test on a mismatch: the loop indexes expected by the size of sessions, so a
  // fifth session would read past the array.
  ASSERT_EQ(sessions.size(), 4u);
  const struct {
    std::string sa, identity, client;
    // Ages are converted to seconds: "2 minutes" is 120, "1 hour" is 3600. A CONNECTING line
    // carries no age and gives -1.
    long secondsAgo;
  } expected[] = {
      {"IKEv2-EAP[3]", "CAROL", "203.0.113.9", 120},
      {"IKEv2-EAP[4]", "C=CN, O=Home, CN=laptop", "198.51.100.7", 5},
      {"IKEv2-EAP[5]", "@carol", "203.0.113.12", -1},
      {"IKEv2-EAP[6]", "dave", "203.0.113.13", 3600},
  };
  for (size_t i = 0; i < sessions.size(); ++i) {
    SCOPED_TRACE(expected[i].sa);
    EXPECT_EQ(sessions[i].sa, expected[i].sa);
    EXPECT_EQ(sessions[i].identity, expected[i].identity);
    EXPECT_EQ(sessions[i].client, expected[i].client);
    EXPECT_EQ(sessions[i].secondsAgo, expected[i].secondsAgo);
  }
}

TEST(SessionRecord, WhatTheHookNoted) {
  // Only the first two newlines separate fields; the account is all that follows, even if empty.
  // Without the second newline, or with a number that is zero or malformed, there is no record.
  const struct {
    std::string text;
    std::optional<SessionRecord> record;
  } cases[] = {
      {"412\n10.10.10.2\ncarol", SessionRecord{412, "10.10.10.2", "carol"}},
      // pppd hands on whatever name a "*" client gave: it is kept as it is.
      {"7\n10.10.10.9\nann lee\nsecond line",
       SessionRecord{7, "10.10.10.9", "ann lee\nsecond line"}},
      {"7\n10.10.10.9\n", SessionRecord{7, "10.10.10.9", ""}},
      {"", std::nullopt},
      {"7\n10.10.10.9", std::nullopt},
      {"x7\n10.10.10.9\ncarol", std::nullopt},
      {"0\n10.10.10.9\ncarol", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto record = sessionRecord(c.text);
    ASSERT_EQ(record.has_value(), c.record.has_value());
    // Both sides are empty here, as the assertion above has shown, so there are no fields to
    // compare.
    if (!record) continue;
    EXPECT_EQ(record->pppd, c.record->pppd);
    EXPECT_EQ(record->peer, c.record->peer);
    EXPECT_EQ(record->account, c.record->account);
  }
}

}  // namespace
}  // namespace vpn
