#include "host/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace host {

Status secureRandomBytes(void* buf, size_t n) {
  auto* out = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = ::getrandom(out, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status::failure(std::string("getrandom: ") + std::strerror(errno));
    if (got == 0) return Status::failure("getrandom: no bytes");
    out += got;
    n -= static_cast<size_t>(got);
  }
  return Status::success();
}

}  // namespace host
