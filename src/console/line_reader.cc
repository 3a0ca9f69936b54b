#include "console/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace console {

LineReader::LineReader(int fd, size_t bufferSize) : fd_(fd), buffer_(bufferSize, '\0') {}

bool LineReader::fromTerminal() const {
  return ::isatty(fd_) == 1;
}

std::string LineReader::readLine() {
  std::string line;
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_.data() + begin_;
      const void* nl = std::memchr(start, '\n', end_ - begin_);
      size_t take =
          nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : end_ - begin_;
      line.append(start, take);
      begin_ += take;
      if (nl) return line;
    }
    begin_ = end_ = 0;
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line;
    end_ = static_cast<size_t>(n);
  }
}

LineReader& stdinReader() {
  static LineReader reader(STDIN_FILENO);
  return reader;
}

}  // namespace console
