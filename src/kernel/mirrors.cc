#include "kernel/mirrors.h"

#include "console/colors.h"
#include "console/output.h"
#include "host/command.h"
#include "host/sha256.h"
#include "host/temp_file.h"
#include "host/text.h"
#include "kernel/mirror_commands.h"
#include "kernel/region.h"

namespace kernel {
namespace {

// A file only root can read, under a name nobody can guess, so nothing can be slipped in
// between the digest check and the run.
constexpr const char* kScriptPattern = "/tmp/ChangeMirrors-XXXXXX";

host::Status fetchAndRun(const ScriptSource& source, const std::vector<std::string>& options) {
  auto scriptFile = host::TempFile::create(kScriptPattern);
  if (scriptFile.failed()) return scriptFile.status();
  auto fetched = host::runUnlimited("curl", scriptFetchArgs(scriptFile->path(), source.url),
                                    host::Output::Terminal);
  if (fetched.failed()) return fetched;
  return runVerifiedScript(scriptFile->path(), source.sha256, options);
}

}  // namespace

host::Status runVerifiedScript(const std::string& scriptFile, std::string_view expectedSha256,
                               const std::vector<std::string>& options) {
  auto digest = host::fileSha256(scriptFile);
  if (digest.failed()) return digest.status();
  if (*digest != host::asciiLower(expectedSha256)) {
    return host::Status::failure("digest mismatch: " + scriptFile);
  }
  return host::runUnlimited("bash", scriptRunArgs(scriptFile, options), host::Output::Terminal);
}

void switchMirrors(const ScriptSource& source, const std::vector<std::string>& options) {
  if (fetchAndRun(source, options).failed()) {
    console::print("{} 警告：软件源切换失败，继续使用当前源\n", console::colorYellow);
    return;
  }
  host::bestEffort(host::runUnlimited("apt", {"update", "-qq"}, host::Output::Discard));
}

void changeMirrors() {
  console::print("{} [0/5] 配置软件源\n", console::colorYellow);
  bool cn = detectRegion();
  // No colour of their own: these lines stay in the green of the verdict.
  console::write(cn ? "使用阿里源...\n" : "使用官方源...\n");
  switchMirrors(cn ? mirrorScriptSource.cn : mirrorScriptSource.other,
                mirrorScriptOptions(cn, cnMirrorHost));
}

}  // namespace kernel
