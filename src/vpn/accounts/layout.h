#pragma once

// Who holds which client address. Each protocol has a /24 named by its range, three octets
// ("10.10.10"): .1 is the server's end of every link, .10 the main account's, .2 to .9 are for
// people added by name, and .11 to .255 for the batch accounts, each at the address of its
// number ("alice12" at .12). This file is the one place that builds an address, reads one back
// and picks a free one. No I/O.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vpn {

enum class Protocol { L2tp, Pptp };

inline constexpr int kServerHost = 1;
inline constexpr int kFirstPersonHost = 2;
inline constexpr int kLastPersonHost = 9;
inline constexpr int kMainHost = 10;
inline constexpr int kFirstBatchHost = 11;
inline constexpr int kLastBatchHost = 255;
// The length of every secret the program draws for an account, batch and people alike.
inline constexpr size_t kAccountSecretLength = 10;

// The two client ranges of an installation.
struct ClientRanges {
  std::string l2tp;  // "10.10.10"
  std::string pptp;  // "192.168.30"
  const std::string& of(Protocol p) const { return p == Protocol::L2tp ? l2tp : pptp; }
};

// Whether `text` can be a range: three dotted numbers of 0 to 255, no leading zeros.
bool isRange(std::string_view text);

// "<range>.<host>".
std::string hostAddress(std::string_view range, int host);
// The host number of `address` when it is "<range>.<1..255>", else 0.
int hostIn(std::string_view address, std::string_view range);
// "<range>.0/24", and back; nullopt for any other text.
std::string rangeNetwork(std::string_view range);
std::optional<std::string> rangeOfNetwork(std::string_view network);

// The name of the batch account at `host` beside the main account `stem`.
std::string batchName(std::string_view stem, int host);

// The host for a new person: the first of .2 to .9 not in `taken`, then the first such of
// .11 to .255 (one that a removal freed). nullopt when none is left.
std::optional<int> freePersonHost(const std::set<int>& taken);

}  // namespace vpn
