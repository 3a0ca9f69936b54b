#include "kernel/grub_defaults.h"

#include "host/quoting.h"

namespace kernel {

std::string grubDefaultsText(std::string_view distributor) {
  std::string text = "GRUB_DEFAULT=0\nGRUB_TIMEOUT=5\nGRUB_DISTRIBUTOR=";
  text += host::shellWord(distributor);
  text +=
      "\n"
      "GRUB_CMDLINE_LINUX_DEFAULT=\"quiet\"\n"
      "GRUB_CMDLINE_LINUX=\"\"\n"
      "GRUB_DISABLE_OS_PROBER=true\n";
  return text;
}

}  // namespace kernel
