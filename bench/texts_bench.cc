// The pure texts the installation writes: the seven daemon files (the account file with its
// 494 lines among them) and the ruleset.

#include <benchmark/benchmark.h>

#include <string>

#include "network/nftables.h"
#include "vpn/daemon_texts.h"
#include "vpn/install_answers.h"

namespace {

const vpn::InstallAnswers kAnswers = {
    "203.0.113.7",          "10.10.10",   "1701", "abcde", "Pa55wrd",
    "k3yk3yk3yk3yk3yk3yk3", "192.168.30", "1723", "fghij", "Wq12345"};

void BM_ChapSecrets(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = vpn::buildChapSecrets(kAnswers);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ChapSecrets);

void BM_AllDaemonTexts(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(vpn::ipsecConf(kAnswers));
    benchmark::DoNotOptimize(vpn::ipsecSecrets(kAnswers));
    benchmark::DoNotOptimize(vpn::xl2tpdConf(kAnswers));
    benchmark::DoNotOptimize(vpn::optionsXl2tpd());
    benchmark::DoNotOptimize(vpn::pptpdConf(kAnswers));
    benchmark::DoNotOptimize(vpn::pptpdOptions());
    benchmark::DoNotOptimize(vpn::buildChapSecrets(kAnswers));
  }
}
BENCHMARK(BM_AllDaemonTexts);

void BM_NftablesRuleset(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        network::nftablesRuleset("1701", "1723", "10.10.10", "192.168.30", "eth0"));
  }
}
BENCHMARK(BM_NftablesRuleset);

}  // namespace
