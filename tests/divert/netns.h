#pragma once

// Network namespaces for tests. setns() changes only the calling thread, so every piece of
// work in another namespace runs on a thread of its own that ends with the work; programs it
// starts (posix_spawn) inherit that thread's namespace.

#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/unique_fd.h"

namespace divert_test {

// A new, empty network namespace, kept alive by the returned descriptor; invalid on failure.
host::UniqueFd newNetns();

// Runs a host program in the namespace; nullopt on success, else the program's own words.
std::optional<std::string> runIn(int nsFd, const std::vector<std::string>& argv);

// The path of `fd` as other processes can open it, for "ip link ... netns <path>".
std::string fdPath(int fd);

bool enterNetns(int nsFd);

// Runs `work` on a dedicated thread that has entered the namespace `nsFd` and returns its
// result. Should setns() fail, `work` is not run and `failed` is returned instead.
template <typename Work, typename Result = std::invoke_result_t<Work>>
Result inNetns(int nsFd, Work work, Result failed = Result{}) {
  Result result = std::move(failed);
  std::thread([&] {
    if (enterNetns(nsFd)) result = work();
  }).join();
  return result;
}

}  // namespace divert_test
