// The runner is written by hand on posix_spawn: no library gives a deadline that kills only
// the child, one interleaved capture of both streams, and a return as soon as the child has
// ended even when a grandchild still holds the capture pipe open.
#include "host/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "host/files.h"
#include "host/temp_file.h"
#include "host/text.h"
#include "host/unique_fd.h"

extern char** environ;

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra) {
      if (std::string_view(x).substr(0, x.find('=')) == name) replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

class SpawnAttr {
 public:
  SpawnAttr() {
    posix_spawnattr_init(&attr_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Without a pidfd (kernels before 5.3, C libraries that do not know the call) the wait loop
// polls instead.
int pidfdOpen([[maybe_unused]] pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

void recordStatus(int status, ProcessResult& result) {
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
}

// Returns true once the child has been reaped.
bool reapIfEnded(pid_t pid, ProcessResult& result) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r != pid) return r < 0;  // an error here means there is nothing left to wait for
  recordStatus(status, result);
  return true;
}

void killAndReap(pid_t pid, ProcessResult& result) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  recordStatus(status, result);
}

// Reads what is in the pipe now; returns false at end of file.
bool drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

ProcessResult runProcess(const ProcessSpec& spec) {
  ProcessResult result;
  const auto start = Clock::now();

  UniqueFd readEnd, writeEnd;
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, spec.input.c_str(), O_RDONLY, 0);
  if (spec.output == Output::Capture) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      result.startErrno = errno;
      return result;
    }
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDERR_FILENO);
  } else if (spec.output == Output::Discard) {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  }
  // Whatever descriptor someone opened without close-on-exec still stays with us. glibc has
  // this since 2.34; elsewhere (musl) our own descriptors rely on O_CLOEXEC alone.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
#endif

  std::vector<std::string> argvStrings;
  argvStrings.push_back(spec.program);
  argvStrings.insert(argvStrings.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> envStrings = childEnvironment(spec.extraEnv);
  auto argv = pointers(argvStrings);
  auto envp = pointers(envStrings);

  SpawnAttr attr;
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, spec.program.c_str(), actions.get(), attr.get(), argv.data(),
                          envp.data());
  writeEnd.reset();
  if (rc != 0) {
    result.startErrno = rc;
    return result;
  }

  UniqueFd pidfd(pidfdOpen(pid));
  if (readEnd.valid()) ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
  std::optional<Clock::time_point> deadline;
  if (spec.limit) deadline = start + *spec.limit;

  bool pipeOpen = readEnd.valid();
  for (;;) {
    int timeoutMs = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        killAndReap(pid, result);
        result.timedOut = true;
        break;
      }
      timeoutMs = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    // Without a pidfd (old kernels) the child is polled for every few milliseconds.
    if (!pidfd.valid()) timeoutMs = timeoutMs < 0 ? 10 : std::min(timeoutMs, 10);

    pollfd fds[2];
    nfds_t n = 0;
    if (pidfd.valid()) fds[n++] = {pidfd.get(), POLLIN, 0};
    if (pipeOpen) fds[n++] = {readEnd.get(), POLLIN, 0};
    int ready = ::poll(fds, n, timeoutMs);
    if (ready < 0 && errno != EINTR) {
      killAndReap(pid, result);
      result.startErrno = errno;
      break;
    }
    if (pipeOpen && !drain(readEnd.get(), result.captured)) pipeOpen = false;
    if (reapIfEnded(pid, result)) {
      // The child is gone: take what is already in the pipe, but never wait for a
      // grandchild that may keep the write end open.
      if (pipeOpen) drain(readEnd.get(), result.captured);
      break;
    }
  }
  return result;
}

std::string describeFailure(const ProcessSpec& spec, const ProcessResult& result) {
  if (result.startErrno != 0) {
    if (result.startErrno == ENOENT && spec.program.find('/') == std::string::npos) {
      return "exec: \"" + spec.program + "\": executable file not found in $PATH";
    }
    return "fork/exec " + spec.program + ": " + std::strerror(result.startErrno);
  }
  if (result.termSignal != 0) {
    std::string name = ::strsignal(result.termSignal);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "signal: " + name;
  }
  return "exit status " + std::to_string(result.exitStatus);
}

Result<std::string> capturedOutput(const ProcessSpec& spec, ProcessResult result) {
  if (result.succeeded()) return std::move(result.captured);
  const std::string said(trimSpace(result.captured));
  return Result<std::string>::failure(describeFailure(spec, result) +
                                      (said.empty() ? "" : ": " + said));
}

Result<std::string> runWithInput(ProcessSpec spec, const std::string& input) {
  auto file = TempFile::create("/tmp/vpn-installer-input-XXXXXX");
  if (file.failed()) return Result<std::string>::failure(file.error());
  if (auto written = writeFile(file->path(), input, 0600); written.failed()) {
    return Result<std::string>::failure(written.error());
  }
  spec.input = file->path();
  return capturedOutput(spec, runProcess(spec));
}

}  // namespace host
