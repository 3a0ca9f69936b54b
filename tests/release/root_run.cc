#include "root_run.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace release {
namespace {

// $1 the mount point for the overlay's tmpfs, $2 the lower root, $3 and $4 the files for the
// program's output; the program follows.
constexpr const char* kScript = R"(set -e
work=$1 lower=$2 out=$3 err=$4
shift 4
trap 'kill $(jobs -p) 2>/dev/null; wait' EXIT
mount -t tmpfs -o mode=0755 tmpfs "$work"
mkdir "$work/upper" "$work/work" "$work/root"
mount -t overlay overlay -o "lowerdir=$lower,upperdir=$work/upper,workdir=$work/work" "$work/root"
ip link set lo up
NEWROOT=$work/root
eval "$PREPARE"
set +e
chroot "$NEWROOT" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" >"$out" 2>"$err"
)";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

host::ProcessResult runCaptured(const std::string& program, const std::vector<std::string>& args) {
  host::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.output = host::Output::Capture;
  return host::runProcess(spec);
}

RootRun runInRoot(const std::string& root, const std::string& prepare,
                  const std::vector<std::string>& env, const std::vector<std::string>& argv) {
  RootRun run;
  std::string dir = "/tmp/vpn-release-test-XXXXXX";
  if (!::mkdtemp(dir.data())) {
    run.log = "mkdtemp failed";
    return run;
  }
  std::string work = dir + "/mnt", out = dir + "/out", err = dir + "/err";
  std::filesystem::create_directory(work);

  host::ProcessSpec spec;
  spec.program = "unshare";
  spec.args = {"--mount", "--net", "--", "bash", "-c", kScript, "bash", work, root, out, err};
  spec.output = host::Output::Capture;
  spec.extraEnv = env;
  spec.limit = std::chrono::seconds(120);
  spec.args.insert(spec.args.end(), argv.begin(), argv.end());
  spec.extraEnv.push_back("PREPARE=" + prepare);
  host::ProcessResult r = host::runProcess(spec);

  run.exitStatus = r.exitStatus;
  run.out = slurp(out);
  run.err = slurp(err);
  run.log = r.captured;
  if (!r.succeeded() && r.exitStatus < 0) run.log += "\n" + host::describeFailure(spec, r);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return run;
}

}  // namespace release
