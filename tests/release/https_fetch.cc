// Fetches one URL through the program's own HTTP code and prints the body, so that the tests
// can watch the self-contained build verify a server against the CA bundle of the root it
// runs in. Exit status 1: no reply, and why on standard error.

#include <chrono>
#include <cstdio>

#include "host/http_get.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: https_fetch URL\n", stderr);
    return 2;
  }
  auto body = host::httpGet(argv[1], std::chrono::seconds(20));
  if (body.failed()) {
    std::fprintf(stderr, "%s\n", body.error().c_str());
    return 1;
  }
  std::fwrite(body->data(), 1, body->size(), stdout);
  return 0;
}
