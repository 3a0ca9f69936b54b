#pragma once

// What the divert tests share: the texts the program shows around the diversion, the answers
// that take a run through the installation, and whether this kernel can hold the rules.

#include <optional>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"

namespace divert_test {

inline const std::string kNotice = "\033[33m[提示]\033[0m";
inline const std::string kRemovalQuestion =
    kNotice + " 请输入配置时使用的透明代理分流端口:\n(默认: 12345): ";
inline const std::string kDiversionQuestion = kNotice + " 请输入透明代理分流端口:\n(默认: 12345): ";
inline const std::string kRemovalStart = kNotice + " 正在卸载服务...\n";
inline const std::string kRemovalDone = "\033[32m 卸载完成\n";
inline const std::string kDiversionDone = "\033[32m 透明代理分流规则配置完成\n";

// Answers for the installation's nine questions: `l2tpRange` for the first, Enter for the rest.
std::string installAnswers(const std::string& l2tpRange = "");

// A sandbox on Debian with nothing else changed.
void prepareDebian(sandbox::Sandbox& sb);

// A sandbox whose iptables and ip act on its own network namespace for real.
void prepareRealNetwork(sandbox::Sandbox& sb);

// Why the rules cannot be made here (no sandbox, or no TPROXY or policy routing inside a
// network namespace); nullopt when they can.
std::optional<std::string> kernelUnavailableReason();

// The lines of a tool's listing, without trailing spaces.
std::vector<std::string> lines(const std::string& text);

}  // namespace divert_test
