#pragma once

#include <string>
#include <string_view>

namespace kernel {

// The whole new /etc/default/grub: boot the first entry. update-grub sources the file as
// shell, so the distributor is written as one shell word and never runs as a command.
std::string grubDefaultsText(std::string_view distributor);

}  // namespace kernel
