#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kernel {

// The options handed to ChangeMirrors.sh: a mirror in mainland China on CN networks, the
// distribution's official mirrors elsewhere.
std::vector<std::string> mirrorScriptOptions(bool cnNetwork, std::string_view cnHost);

// Arguments of "curl" that fetch the script into `scriptFile`.
std::vector<std::string> scriptFetchArgs(const std::string& scriptFile, std::string_view url);

// Arguments of "bash" that run the fetched script.
std::vector<std::string> scriptRunArgs(const std::string& scriptFile,
                                       const std::vector<std::string>& options);

}  // namespace kernel
