#pragma once

// A one-shot HTTP server on the loopback for the address lookup tests: it takes one request,
// waits, answers with a fixed status and body, and then stops. It notices when the client
// hangs up before the answer is due.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/unique_fd.h"

namespace network::testing {

// Opens once `count` servers have reached it. Orders events across servers without a clock,
// so that no test depends on how fast a busy machine runs each thread.
class StubGate {
 public:
  explicit StubGate(int count);
  void reach();
  int fd() const { return read_.get(); }  // readable (end of file) once open

 private:
  std::mutex mutex_;
  int left_;
  host::UniqueFd read_, write_;
};

struct StubReply {
  std::chrono::milliseconds delay{0};
  int status = 200;
  std::string body;
  // The server reaches `gate` once it has the request and answers only when the gate is open,
  // the delay counting from then.
  std::shared_ptr<StubGate> gate = nullptr;
  // Reached once the client has closed the connection after reading the answer.
  std::shared_ptr<StubGate> closed = nullptr;
};

class StubServer {
 public:
  // On 127.0.0.1 and a free port; or, with a port, on [::1] and that port (the port of a
  // server on 127.0.0.1, so that "localhost" names both).
  explicit StubServer(StubReply reply, uint16_t ipv6Port = 0);
  ~StubServer();
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  std::string url() const;
  uint16_t port() const { return port_; }

  // Waits until the server has stopped; true when the client went away before the answer,
  // its request complete or not.
  bool clientHungUp();

 private:
  void serve();
  void reachWhenClosed(int conn);

  StubReply reply_;
  host::UniqueFd listener_;
  host::UniqueFd stopRead_, stopWrite_;
  uint16_t port_ = 0;
  std::atomic<bool> hungUp_{false};
  std::thread thread_;
};

// A loopback port that is bound but never listened on, so a connection is refused at once;
// while this holds it, no server of this or another test can be given the port.
class RefusedPort {
 public:
  RefusedPort();
  std::string url() const;
  uint16_t port() const { return port_; }

 private:
  host::UniqueFd fd_;
  uint16_t port_ = 0;
};

}  // namespace network::testing
