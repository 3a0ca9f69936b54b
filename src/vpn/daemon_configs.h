#pragma once

#include "vpn/install_answers.h"

namespace vpn {

// Makes /etc/xl2tpd and /etc/ppp and writes the seven daemon files in order. Failures are
// silent: a file that cannot be written is left as it was and the rest are still written.
void writeDaemonConfigs(const InstallAnswers& answers);

}  // namespace vpn
