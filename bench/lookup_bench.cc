// The public address lookup against six echo servers on the loopback: how soon it returns
// when one answers quickly and the others are slow, when every connection is refused, and
// when nobody answers before the deadline. Starting and stopping the servers is not counted.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http_stub.h"
#include "network/public_ip.h"
#include "network/settings.h"

namespace {

using namespace std::chrono_literals;
using network::testing::StubReply;
using network::testing::StubServer;

const std::string kAnswer = "203.0.113.7";

// A proxy named in the environment must not stand between the lookup and the servers.
const bool kNoProxy = [] { return ::setenv("no_proxy", "*", 1) == 0; }();

struct Servers {
  std::vector<std::unique_ptr<StubServer>> list;
  std::vector<std::string> urls;

  void add(StubReply reply) {
    list.push_back(std::make_unique<StubServer>(std::move(reply)));
    urls.push_back(list.back()->url());
  }
};

void lookup(benchmark::State& state, const std::function<void(Servers&)>& serve,
            const std::string& expected) {
  for (auto _ : state) {
    state.PauseTiming();
    auto servers = std::make_unique<Servers>();
    serve(*servers);
    state.ResumeTiming();
    std::string got = network::getPublicIP(servers->urls, network::publicIPDeadline);
    state.PauseTiming();
    if (got != expected) {
      state.SkipWithError(("got " + got).c_str());
      break;
    }
    servers.reset();
    state.ResumeTiming();
  }
}

// Five servers take 3 s; the last one in the list answers after the argument's milliseconds.
void BM_LookupFirstAnswerWins(benchmark::State& state) {
  auto fast = std::chrono::milliseconds(state.range(0));
  lookup(
      state,
      [&](Servers& s) {
        for (int i = 0; i < 5; ++i) s.add({3s, 200, "198.51.100.1\n"});
        s.add({fast, 200, kAnswer + "\n"});
      },
      kAnswer);
}
BENCHMARK(BM_LookupFirstAnswerWins)
    ->Arg(0)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// No network at all: every request fails at once, and so must the lookup.
void BM_LookupAllRefused(benchmark::State& state) {
  std::string url = "http://127.0.0.1:" + std::to_string(network::testing::refusedPort()) + "/";
  lookup(
      state, [&](Servers& s) { s.urls.assign(6, url); }, "127.0.0.1");
}
BENCHMARK(BM_LookupAllRefused)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Every server is reachable and silent: the lookup ends at the deadline (5 s).
void BM_LookupNoAnswerBeforeDeadline(benchmark::State& state) {
  lookup(
      state,
      [](Servers& s) {
        for (int i = 0; i < 6; ++i) s.add({10s, 200, kAnswer});
      },
      "127.0.0.1");
}
BENCHMARK(BM_LookupNoAnswerBeforeDeadline)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
