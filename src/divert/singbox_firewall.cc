#include "divert/singbox_firewall.h"

#include "console/colors.h"
#include "console/output.h"
#include "divert/diversion_commands.h"
#include "host/command.h"

namespace divert {

void configureSingboxFirewall(const std::string& l2tpRange, const std::string& diversionPort,
                              const std::optional<std::string>& ikev2Pool) {
  console::print("{} 配置透明代理分流规则 (端口: {})...\n", console::noticePrefix, diversionPort);
  for (const auto& argv : diversionCommands(l2tpRange, diversionPort, ikev2Pool)) {
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    // Each rule stands on its own: iptables and ip print why one was refused.
    host::bestEffort(host::runCommand(argv.front(), args));
  }
  console::line(console::colorGreen, "透明代理分流规则配置完成");
}

}  // namespace divert
