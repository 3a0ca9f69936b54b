#pragma once

// A name server on 127.0.0.1:53 of a network namespace that reads every query and never
// answers, so a resolver asking it stays stuck until its own time-outs run out.

#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "host/unique_fd.h"

namespace host_test {

class SilentNameServer {
 public:
  explicit SilentNameServer(int netnsFd);
  ~SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  // Empty once the server listens; otherwise why it does not.
  const std::string& error() const { return error_; }
  // The name of every query read so far.
  std::set<std::string> askedNames() const;

 private:
  void serve();

  std::string error_;
  host::UniqueFd socket_;
  host::UniqueFd stopRead_, stopWrite_;
  mutable std::mutex mutex_;
  std::set<std::string> asked_;
  std::thread thread_;
};

}  // namespace host_test
