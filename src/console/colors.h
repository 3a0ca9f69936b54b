#pragma once

#include <string>
#include <string_view>

namespace console {

inline constexpr std::string_view colorRed = "\033[31m";
inline constexpr std::string_view colorGreen = "\033[32m";
inline constexpr std::string_view colorYellow = "\033[33m";
inline constexpr std::string_view colorBlue = "\033[34m";
inline constexpr std::string_view colorReset = "\033[0m";

// Each prefix is the colour, the bracketed word and a reset, with no trailing space.
inline const std::string infoPrefix = std::string(colorGreen) + "[信息]" + std::string(colorReset);
inline const std::string errorPrefix = std::string(colorRed) + "[错误]" + std::string(colorReset);
inline const std::string noticePrefix =
    std::string(colorYellow) + "[提示]" + std::string(colorReset);

}  // namespace console
