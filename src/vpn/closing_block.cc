#include "vpn/closing_block.h"

#include <fmt/format.h>

#include "console/colors.h"

namespace vpn {

std::string closingBlockHead(std::string_view title, std::string_view serverIP) {
  const std::string rule(47, '=');
  const std::string_view green = console::colorGreen, reset = console::colorReset;
  return fmt::format("\n{0}{2}{1}\n{0}{3}{1}\n{0}{2}{1}\n请保留好以下信息:\n服务器IP: {4}\n", green,
                     reset, rule, title, serverIP);
}

}  // namespace vpn
