#include "netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "host/process.h"

namespace divert_test {

host::UniqueFd newNetns() {
  host::UniqueFd fd;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) == 0) {
      fd.reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    }
  }).join();
  return fd;
}

bool enterNetns(int nsFd) {
  return ::setns(nsFd, CLONE_NEWNET) == 0;
}

std::optional<std::string> runIn(int nsFd, const std::vector<std::string>& argv) {
  using Outcome = std::optional<std::string>;
  return inNetns(
      nsFd,
      [&]() -> Outcome {
        host::ProcessSpec spec;
        spec.program = argv.front();
        spec.args.assign(argv.begin() + 1, argv.end());
        spec.output = host::Output::Capture;
        host::ProcessResult result = host::runProcess(spec);
        if (result.succeeded()) return std::nullopt;
        std::string words;
        for (const auto& a : argv) words += a + " ";
        return words + "-> " + host::describeFailure(spec, result) + ": " + result.captured;
      },
      Outcome("setns failed"));
}

std::string fdPath(int fd) {
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

}  // namespace divert_test
