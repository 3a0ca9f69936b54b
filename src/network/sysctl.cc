#include "network/sysctl.h"

#include "console/colors.h"
#include "console/output.h"
#include "host/command.h"

namespace network {

const Settings& kernelSettings() {
  static const Settings settings = {
      {"net.ipv4.ip_forward", "1"},
      {"net.ipv4.conf.all.send_redirects", "0"},
      {"net.ipv4.conf.default.send_redirects", "0"},
      {"net.ipv4.conf.all.accept_redirects", "0"},
      {"net.ipv4.conf.default.accept_redirects", "0"},
  };
  return settings;
}

void setupSysctl() {
  console::line(console::noticePrefix, "正在配置 Sysctl 参数...");
  if (auto error = updateConfigFile("/etc/sysctl.conf", kernelSettings(), " = ")) {
    console::print("{} 警告: 更新 sysctl.conf 失败: {}\n", console::noticePrefix, *error);
  }
  (void)host::runCommand("sysctl", {"-p"});
}

}  // namespace network
