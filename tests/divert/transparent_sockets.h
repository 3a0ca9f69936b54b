#pragma once

// A stand-in for the transparent proxy: sockets that take diverted traffic and tell where the
// client meant it to go, plus the client side.

#include <cstdint>
#include <optional>
#include <string>

#include "host/unique_fd.h"

namespace divert_test {

// A TCP (SOCK_STREAM) or UDP (SOCK_DGRAM) socket on 0.0.0.0:`port` with IP_TRANSPARENT, in
// the calling thread's namespace. Invalid on failure.
host::UniqueFd transparentSocket(int type, uint16_t port);

// Connects from the calling thread's namespace; 0 or the errno of the failure. Gives up after
// `waitMs` so a dropped SYN cannot hang the test.
int connectTo(const std::string& address, uint16_t port, int waitMs);

// Sends one datagram from the calling thread's namespace; 0 or errno.
int sendDatagram(const std::string& address, uint16_t port, const std::string& payload);

// Accepts one connection within `waitMs` and returns the address the client connected to
// ("100.64.0.1:80"); nullopt when none came.
std::optional<std::string> acceptedDestination(int listener, int waitMs);

// True when a connection or datagram is already waiting, without waiting for one.
bool somethingPending(int fd);

struct Datagram {
  std::string destination;  // "100.64.0.1:53", from IP_ORIGDSTADDR
  std::string payload;
};

// Receives one datagram within `waitMs`; nullopt when none came.
std::optional<Datagram> receivedDatagram(int fd, int waitMs);

}  // namespace divert_test
