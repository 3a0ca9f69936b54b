#pragma once

// A one-page HTTP server on 127.0.0.1 that stands in for a CDN trace page.

#include <atomic>
#include <string>
#include <thread>

namespace kernel_test {

class TraceServer {
 public:
  enum class Behaviour {
    Reply,         // the status and the whole body, then the connection is closed
    Hang,          // accepts and never answers
    CutShortBody,  // the status and the body, but announces more body than ever comes
    Refuse,        // nothing listens on the port: the connection is refused
  };

  TraceServer(Behaviour behaviour, int status = 200, std::string body = "");
  ~TraceServer();
  TraceServer(const TraceServer&) = delete;
  TraceServer& operator=(const TraceServer&) = delete;

  std::string url() const;  // http://127.0.0.1:<port>/cdn-cgi/trace
  int requests() const { return requests_.load(); }

 private:
  void serve();
  void answer(int conn);

  Behaviour behaviour_;
  int status_;
  std::string body_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace kernel_test
