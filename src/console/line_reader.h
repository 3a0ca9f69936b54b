#pragma once

#include <string>

namespace console {

// A buffered reader of lines. Answers that arrive ahead of their prompt (typed early, or
// several lines in one pipe write) stay in the buffer for the prompts that follow.
class LineReader {
 public:
  explicit LineReader(int fd, size_t bufferSize = 4096);

  // Reads up to and including the next line feed, or to the end of input. A read error or
  // the end of input ends the line early; whatever was read is returned.
  std::string readLine();
  // Whether a person types the answers (rather than a file or pipe holding them).
  bool fromTerminal() const;

 private:
  int fd_;
  std::string buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// The one reader on standard input that every prompt shares.
LineReader& stdinReader();

}  // namespace console
