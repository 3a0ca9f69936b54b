#include "kernel/mirror_commands.h"

namespace kernel {

std::vector<std::string> mirrorScriptOptions(bool cnNetwork, std::string_view cnHost) {
  std::vector<std::string> options;
  if (cnNetwork) {
    options = {"--source", std::string(cnHost)};
  } else {
    options = {"--use-official-source", "true"};
  }
  // The rest keeps the script from asking anything and leaves installed software alone.
  options.insert(options.end(),
                 {"--protocol", "http", "--use-intranet-source", "false", "--install-epel", "true",
                  "--backup", "true", "--upgrade-software", "false", "--clean-cache", "false",
                  "--ignore-backup-tips", "--pure-mode"});
  return options;
}

std::vector<std::string> scriptFetchArgs(const std::string& scriptFile, std::string_view url) {
  return {"-sSL", "-o", scriptFile, std::string(url)};
}

std::vector<std::string> scriptRunArgs(const std::string& scriptFile,
                                       const std::vector<std::string>& options) {
  std::vector<std::string> args{scriptFile};
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

}  // namespace kernel
