// Whole runs of the real program as the operator meets them: in the test sandbox, with
// recording stand-ins for the package manager, systemd and the rest, and no network, so the
// address lookup fails at once. Making and removing the sandbox is not counted.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"

namespace {

void runProgram(benchmark::State& state, const std::vector<std::string>& args) {
  if (auto reason = sandbox::unavailableReason()) {
    state.SkipWithError(reason->c_str());
    return;
  }
  size_t starts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sb = std::make_unique<sandbox::Sandbox>();
    state.ResumeTiming();
    // Enter at every prompt: standard input is empty.
    sandbox::RunResult r = sb->run(args);
    state.PauseTiming();
    if (r.exitStatus != 0) {
      state.SkipWithError(("exit status " + std::to_string(r.exitStatus)).c_str());
      break;
    }
    starts = r.log.size();
    sb.reset();
    state.ResumeTiming();
  }
  state.counters["tool_starts"] = static_cast<double>(starts);
}

// What a sandbox run costs by itself: the program only prints its usage. Subtract it from the
// figures below to see the program's own share.
void BM_UsageOnly(benchmark::State& state) {
  runProgram(state, {"-h"});
}
BENCHMARK(BM_UsageOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Debian, /dev/ppp present, every answer its default: packages, dialogue, the seven daemon
// files, sysctl, the ruleset and the service start-up.
void BM_InstallWithDefaultAnswers(benchmark::State& state) {
  runProgram(state, {});
}
BENCHMARK(BM_InstallWithDefaultAnswers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The same followed by the diversion rules.
void BM_InstallWithDiversion(benchmark::State& state) {
  runProgram(state, {"-out"});
}
BENCHMARK(BM_InstallWithDiversion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Removal(benchmark::State& state) {
  runProgram(state, {"-rm"});
}
BENCHMARK(BM_Removal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
