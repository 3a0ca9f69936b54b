/*
 * Converts between three-octet ranges such as "10.10.10", host numbers, addresses and /24 networks
 * by text alone, and picks the host for a new person.
 */
#include "vpn/accounts/layout.h"

#include <fmt/format.h>

#include "host/text.h"

namespace vpn {

bool isRange(std::string_view text) {
  return host::isDottedOctets(text, 3);
}

std::string hostAddress(std::string_view range, int host) {
  return fmt::format("{}.{}", range, host);
}

int hostIn(std::string_view address, std::string_view range) {
  if (address.size() <= range.size() + 1 || !address.starts_with(range) ||
      address[range.size()] != '.') {
    return 0;
  }
  std::string_view digits = address.substr(range.size() + 1);
  // Leading zeros are refused so that hostAddress() rebuilds the same text; three digits cannot
  // overflow.
  if (digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return 0;
  int host = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    host = host * 10 + (c - '0');
  }
  return host >= 1 && host <= 255 ? host : 0;
}

std::string rangeNetwork(std::string_view range) {
  return fmt::format("{}.0/24", range);
}

std::optional<std::string> rangeOfNetwork(std::string_view network) {
  constexpr std::string_view kTail = ".0/24";
  if (!network.ends_with(kTail)) return std::nullopt;
  return std::string(network.substr(0, network.size() - kTail.size()));
}

std::string batchName(std::string_view stem, int host) {
  return fmt::format("{}{}", stem, host);
}

std::optional<int> freePersonHost(const std::set<int>& taken) {
  // Goes upward, so batch hosts are handed out only when the person hosts are all taken.
  for (int host = kFirstPersonHost; host <= kLastBatchHost; ++host) {
    if (host > kLastPersonHost && host < kFirstBatchHost) continue;  // the main account's
    if (!taken.contains(host)) return host;
  }
  return std::nullopt;
}

}  // namespace vpn
