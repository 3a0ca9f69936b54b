#pragma once

// A one-shot HTTP server on 127.0.0.1 for the address lookup tests: it takes one request,
// waits, answers with a fixed status and body, and then stops. It notices when the client
// hangs up before the answer is due.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "host/unique_fd.h"

namespace network::testing {

struct StubReply {
  std::chrono::milliseconds delay{0};
  int status = 200;
  std::string body;
};

class StubServer {
 public:
  explicit StubServer(StubReply reply);
  ~StubServer();
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  std::string url() const;

  // Waits until the server has stopped; true when the client went away before the answer.
  bool clientHungUp();

 private:
  void serve();

  StubReply reply_;
  host::UniqueFd listener_;
  host::UniqueFd stopRead_, stopWrite_;
  uint16_t port_ = 0;
  std::atomic<bool> hungUp_{false};
  std::thread thread_;
};

// A loopback port that nothing listens on, so a connection is refused at once.
uint16_t refusedPort();

}  // namespace network::testing
