#pragma once

#include "console/config_writes.h"
#include "vpn/install_answers.h"

namespace vpn {

// Makes /etc/xl2tpd and /etc/ppp and writes the seven daemon files in order. A file that
// cannot be written is left as it was and recorded in `writes`; the rest are still written.
void writeDaemonConfigs(const InstallAnswers& answers, console::ConfigWrites& writes);

}  // namespace vpn
