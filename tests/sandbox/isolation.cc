#include "isolation.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

extern char** environ;

namespace sandbox {
namespace {

// Capabilities the programs under test never need and whose misuse would reach past the
// namespaces: rebooting, the clock, kernel modules, new device nodes, raw I/O, leaving the
// chroot.
constexpr int kDroppedCaps[] = {CAP_SYS_BOOT, CAP_SYS_TIME,  CAP_SYS_MODULE,
                                CAP_MKNOD,    CAP_SYS_RAWIO, CAP_SYS_CHROOT};

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

[[noreturn]] void childFail(int reportFd, const char* what, const std::string& path) {
  std::string message = std::string(what) + " " + path + ": " + std::strerror(errno);
  ssize_t ignored = ::write(reportFd, message.data(), message.size());
  (void)ignored;
  ::_exit(126);
}

bool doStep(const MountStep& step) {
  const char* target = step.target.c_str();
  switch (step.kind) {
    case MountStep::Kind::Overlay:
      return ::mount("overlay", target, "overlay", 0, step.data.c_str()) == 0;
    case MountStep::Kind::Tmpfs:
      return ::mount("tmpfs", target, "tmpfs", MS_NOSUID | MS_NOEXEC, step.data.c_str()) == 0;
    case MountStep::Kind::Bind:
      return ::mount(step.source.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
    case MountStep::Kind::ReadOnly:
      return ::mount(nullptr, target, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    case MountStep::Kind::ReadWrite:
      return ::mount(nullptr, target, nullptr, MS_REMOUNT | MS_BIND, nullptr) == 0;
    case MountStep::Kind::Proc:
      return ::mount("proc", target, "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
    case MountStep::Kind::CharDevice:
      return ::mknod(target, S_IFCHR | step.mode, step.device) == 0;
    case MountStep::Kind::EmptyFile: {
      int fd = ::open(target, O_WRONLY | O_CREAT | O_CLOEXEC, step.mode);
      if (fd < 0) return false;
      ::close(fd);
      return true;
    }
    case MountStep::Kind::Symlink:
      return ::symlink(step.source.c_str(), target) == 0;
    case MountStep::Kind::OwnProcess: {
      // The pid stays the same through exec, so this is the program's own entry.
      std::string pid = std::to_string(::getpid());
      std::string dir = step.target + "/" + pid, self = step.target + "/self";
      if (::mkdir(dir.c_str(), 0555) != 0 && errno != EEXIST) return false;
      if (::mount((step.source + "/" + pid).c_str(), dir.c_str(), nullptr, MS_BIND, nullptr)) {
        return false;
      }
      ::unlink(self.c_str());
      return ::symlink(pid.c_str(), self.c_str()) == 0;
    }
  }
  return false;
}

constexpr size_t kStampDigits = 20;  // any 64-bit count
constexpr size_t kStampLength = 2 * kStampDigits + 1;

void putDigits(char* at, unsigned long long value) {
  for (size_t i = kStampDigits; i-- > 0; value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

// Overwrites the NAME=<ns>:<us> entry in place; nothing here allocates. The CPU time lets a
// probe tell the program's own share from what this process spent preparing the start.
void writeStamp(char* entry) {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  char* value = std::strchr(entry, '=') + 1;
  putDigits(value, static_cast<unsigned long long>(ts.tv_sec) * 1000000000ULL +
                       static_cast<unsigned long long>(ts.tv_nsec));
  putDigits(
      value + kStampDigits + 1,
      static_cast<unsigned long long>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) * 1000000ULL +
          static_cast<unsigned long long>(self.ru_utime.tv_usec + self.ru_stime.tv_usec));
}

// Runs in the forked child; only ends by exec or _exit.
[[noreturn]] void child(const IsolatedStart& start, int reportFd, char* const* argv, char** envp,
                        char* stamp) {
  ::setpgid(0, 0);
  if (::unshare(CLONE_NEWNS) != 0) childFail(reportFd, "unshare", "CLONE_NEWNS");
  // First of all: no mount below may propagate back to the host.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    childFail(reportFd, "mount --make-rprivate", "/");
  }
  if (::setns(start.netnsFd, CLONE_NEWNET) != 0) childFail(reportFd, "setns", "net");
  for (const auto& step : start.steps) {
    if (!doStep(step)) childFail(reportFd, "prepare", step.target);
  }
  if (::dup2(start.stdinFd, 0) < 0 || ::dup2(start.stdoutFd, 1) < 0 ||
      ::dup2(start.stderrFd, 2) < 0) {
    childFail(reportFd, "dup2", "stdio");
  }
  // Whatever the test process holds open stays behind.
  ::syscall(SYS_close_range, 3U, UINT_MAX, CLOSE_RANGE_CLOEXEC);
  if (::chroot(start.root.c_str()) != 0) childFail(reportFd, "chroot", start.root);
  if (::chdir("/") != 0) childFail(reportFd, "chdir", "/");
  ::umask(022);  // a root login's, so file modes do not depend on who runs the tests
  for (int cap : kDroppedCaps) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) childFail(reportFd, "drop", "capability");
  }
  if (start.user) {
    auto [uid, gid] = *start.user;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      childFail(reportFd, "switch to user", std::to_string(uid));
    }
  }
  if (start.fileSizeLimit) {
    ::signal(SIGXFSZ, SIG_IGN);  // kept through exec
    rlimit limit{static_cast<rlim_t>(*start.fileSizeLimit),
                 static_cast<rlim_t>(*start.fileSizeLimit)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) childFail(reportFd, "setrlimit", "RLIMIT_FSIZE");
  }
  environ = envp;  // execvp looks the name up on this PATH
  if (stamp) writeStamp(stamp);
  if (start.program.empty()) {
    ::execvp(argv[0], argv);
    childFail(reportFd, "exec", argv[0]);
  }
  ::execve(start.program.c_str(), argv, envp);
  childFail(reportFd, "exec", start.program);
}

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

}  // namespace

Netns newNetworkNamespace() {
  int ready[2], hold[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return {-1, std::string("pipe: ") + std::strerror(errno)};
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return {-1, std::string("pipe: ") + std::strerror(errno)};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    int err = 0;
    if (::unshare(CLONE_NEWNET) != 0) {
      err = errno;
    } else {
      int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ifreq ifr{};
      std::strcpy(ifr.ifr_name, "lo");
      if (sock < 0 || ::ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) {
        err = errno;
      } else {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        if (::ioctl(sock, SIOCSIFFLAGS, &ifr) != 0) err = errno;
      }
    }
    ssize_t ignored = ::write(ready[1], &err, sizeof err);
    (void)ignored;
    char c;
    while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  Netns result;
  if (pid < 0) {
    result.error = std::string("fork: ") + std::strerror(errno);
  } else {
    int err = -1;
    ssize_t n;
    do n = ::read(ready[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    if (n != sizeof err) {
      result.error = "network namespace helper ended early";
    } else if (err != 0) {
      result.error = std::string("unshare(CLONE_NEWNET) or loopback up: ") + std::strerror(err);
    } else {
      std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
      result.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (result.fd < 0) result.error = "open " + path + ": " + std::strerror(errno);
    }
  }
  ::close(ready[0]);
  ::close(hold[1]);  // lets the helper end; the descriptor keeps the namespace alive
  if (pid > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return result;
}

IsolatedEnd runIsolated(const IsolatedStart& start) {
  IsolatedEnd end;
  std::vector<char*> argv = pointers(start.argv);
  std::vector<std::string> env = start.env;
  if (!start.execStampName.empty()) {
    std::string value(kStampLength, '0');
    value[kStampDigits] = ':';
    env.push_back(start.execStampName + "=" + value);
  }
  std::vector<char*> envp = pointers(env);
  char* stamp = start.execStampName.empty() ? nullptr : envp[env.size() - 1];
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    end.setupError = std::string("pipe: ") + std::strerror(errno);
    return end;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    child(start, report[1], argv.data(), envp.data(), stamp);
  }
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    end.setupError = std::string("fork: ") + std::strerror(errno);
    return end;
  }
  ::setpgid(pid, pid);  // also done by the child; whichever comes first

  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(start.timeoutSeconds);
  for (;;) {
    // Not reaped yet: while the zombie holds its pid, the group id cannot be reused.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      break;
    }
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      end.timedOut = true;
      break;
    }
    pollfd pfd{pidfd, POLLIN, 0};
    if (pidfd >= 0) {
      ::poll(&pfd, 1, static_cast<int>(left.count()));
    } else {
      ::poll(nullptr, 0, 10);
    }
  }
  // The program at the deadline, or what it left running in the background.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  end.exitStatus = statusOf(status);
  if (pidfd >= 0) ::close(pidfd);
  char buf[512];
  ssize_t n;
  while ((n = ::read(report[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) end.setupError.append(buf, static_cast<size_t>(n));
  }
  ::close(report[0]);
  return end;
}

}  // namespace sandbox
