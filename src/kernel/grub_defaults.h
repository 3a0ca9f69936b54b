#pragma once

#include <string>
#include <string_view>

namespace kernel {

// The whole new /etc/default/grub: boot the first entry. The distributor is written
// literally, so the file never holds a shell command.
std::string grubDefaultsText(std::string_view distributor);

}  // namespace kernel
