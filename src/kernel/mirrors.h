#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/command.h"
#include "kernel/settings.h"

namespace kernel {

// Step 0 of the swap: switches the package sources to mirrors that suit the host's network.
// A failure only warns; the swap goes on with the sources as they are.
void changeMirrors();

// The switch once the network is known: fetch the script into a private temporary file, run
// it only when its digest matches, then refresh the package index or warn.
void switchMirrors(const ScriptSource& source, const std::vector<std::string>& options);

// Runs the script only when its SHA-256 equals `expectedSha256` (letter case ignored).
// Fails when the digest differs or the script does not exit with status 0.
host::Status runVerifiedScript(const std::string& scriptFile, std::string_view expectedSha256,
                               const std::vector<std::string>& options);

}  // namespace kernel
