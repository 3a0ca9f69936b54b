#pragma once

// A sandbox laid out as a server with Debian's FreeRADIUS package, as far as the hub reads or
// replaces it (the files copied from this machine), for the runs of -hub and of a fleet.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/files.h"
#include "sandbox/sandbox.h"
#include "vpn/fleet/settings.h"

namespace vpn {

inline const std::string kRadius(fleet::kRadiusDir);
// The installation's answers: alice and bob, their passwords and the PSK typed, the rest the
// defaults.
inline const std::string kInput = "\n\nalice\nPw-l2tp-7Qz\nPsk-9xZ-kR2\n\n\nbob\nPw-pptp-3Kd\n";

// The reason FreeRADIUS's files cannot be laid out; nullopt when they are.
inline std::optional<std::string> putFreeRadius(sandbox::Sandbox& sb) {
  for (std::string file : {"mods-config/sql/main/sqlite/queries.conf",
                           "mods-config/sql/main/sqlite/schema.sql", "dictionary",
                           "radiusd.conf"}) {
    auto text = host::readFile(kRadius + "/" + file);
    if (text.failed()) return "FreeRADIUS is not installed here: " + text.error();
    sb.putFile(kRadius + "/" + file, *text, 0640);
  }
  sb.putFile(kRadius + "/mods-available/eap", "eap {\n}\n", 0640);
  sb.putFile(kRadius + "/sites-available/default", "server default {\n}\n", 0640);
  sb.putSymlink(kRadius + "/mods-enabled/eap", "../mods-available/eap");
  sb.putSymlink(kRadius + "/sites-enabled/default", "../sites-available/default");
  sb.putSymlink(kRadius + "/sites-enabled/inner-tunnel", "../sites-available/inner-tunnel");
  sb.script("chown", "");
  return std::nullopt;
}

// What the store holds: "name|attribute|value" rows in order.
inline std::string storeRows(sandbox::Sandbox& sb) {
  auto r = sb.exec({"sqlite3", std::string(fleet::kStorePath),
                    "SELECT username, attribute, value FROM radcheck ORDER BY id;"});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  return r.out;
}

}  // namespace vpn
