// Loaded into vpn-installer with LD_PRELOAD by the figures program. It measures what the
// process costs by itself, apart from the programs it starts, and writes the figures at exit
// to the file named by VPN_USAGE_REPORT. Plain C: it must not bring a second C++ runtime into
// a program that carries its own.
//
// Times are CLOCK_MONOTONIC nanoseconds. VPN_EXEC_STAMP, "<ns>:<CPU us>" set by the sandbox
// just before the exec, marks the start; the CPU time the sandbox's process spent before it
// is not the program's. A started program counts from the call that starts it to the wait
// that reaps it: the installer does nothing else meanwhile.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

typedef int (*SpawnFn)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                       const posix_spawnattr_t*, char* const[], char* const[]);
typedef pid_t (*WaitpidFn)(pid_t, int*, int);
typedef ssize_t (*ReadFn)(int, void*, size_t);
typedef ssize_t (*WriteFn)(int, const void*, size_t);

static char reportPath[512];
static long long execNs, cpuBeforeExecUs;
static long long loadedNs, loadedCpuUs;  // when this library's constructor ran

struct Child {
  pid_t pid;
  long long started, startedCpuUs;
};
static struct Child running[16];
static long long childrenNs, childrenCpuUs;  // the installer's own CPU while they ran
static int starts;

// The public address lookup happens between the last program of the dependency installation
// and the next line printed; it starts nothing and prints nothing.
static long long lastReap, lastReapCpuUs, firstWriteAfterReap, firstWriteAfterReapCpuUs;

static long long firstRead;  // the first prompt waits for its answer
static long long childrenBeforeRead, lookupNs, lookupCpuUs;

static long long now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static long long cpuUs(void) {
  struct rusage self;
  getrusage(RUSAGE_SELF, &self);
  return (long long)(self.ru_utime.tv_sec + self.ru_stime.tv_sec) * 1000000 +
         self.ru_utime.tv_usec + self.ru_stime.tv_usec;
}

// ISO C has no cast from dlsym's object pointer to a function pointer; POSIX allows the copy.
#define FIND_NEXT(fn, name)                \
  do {                                     \
    void* found_ = dlsym(RTLD_NEXT, name); \
    memcpy(&(fn), &found_, sizeof(fn));    \
  } while (0)

__attribute__((constructor)) static void probeStart(void) {
  const char* path = getenv("VPN_USAGE_REPORT");
  const char* stamp = getenv("VPN_EXEC_STAMP");
  if (path) snprintf(reportPath, sizeof reportPath, "%s", path);
  loadedNs = now();
  loadedCpuUs = cpuUs();
  execNs = loadedNs;
  if (stamp) {
    char* rest = NULL;
    execNs = strtoll(stamp, &rest, 10);
    if (*rest == ':') cpuBeforeExecUs = strtoll(rest + 1, NULL, 10);
  }
  // The programs it starts are measured as its children, not probed themselves.
  unsetenv("LD_PRELOAD");
  unsetenv("VPN_USAGE_REPORT");
  unsetenv("VPN_EXEC_STAMP");
}

static void started(pid_t pid, long long at, long long atCpuUs) {
  for (size_t i = 0; i < sizeof running / sizeof running[0]; ++i) {
    if (running[i].pid == 0) {
      running[i].pid = pid;
      running[i].started = at;
      running[i].startedCpuUs = atCpuUs;
      break;
    }
  }
  ++starts;
}

static int spawnVia(const char* name, pid_t* pid, const char* file,
                    const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
                    char* const argv[], char* const envp[]) {
  SpawnFn real;
  FIND_NEXT(real, name);
  long long at = now(), atCpuUs = cpuUs();
  int rc = real(pid, file, actions, attr, argv, envp);
  if (rc == 0 && pid) started(*pid, at, atCpuUs);
  return rc;
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  return spawnVia("posix_spawn", pid, path, actions, attr, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  return spawnVia("posix_spawnp", pid, file, actions, attr, argv, envp);
}

pid_t waitpid(pid_t pid, int* status, int options) {
  static WaitpidFn real;
  if (!real) FIND_NEXT(real, "waitpid");
  pid_t got = real(pid, status, options);
  if (got <= 0) return got;
  for (size_t i = 0; i < sizeof running / sizeof running[0]; ++i) {
    if (running[i].pid == got) {
      long long at = now(), atCpuUs = cpuUs();
      childrenNs += at - running[i].started;
      childrenCpuUs += atCpuUs - running[i].startedCpuUs;
      running[i].pid = 0;
      lastReap = at;
      lastReapCpuUs = atCpuUs;
      firstWriteAfterReap = 0;
      break;
    }
  }
  return got;
}

ssize_t write(int fd, const void* buf, size_t count) {
  static WriteFn real;
  if (!real) FIND_NEXT(real, "write");
  if (fd == STDOUT_FILENO && lastReap && !firstWriteAfterReap) {
    firstWriteAfterReap = now();
    firstWriteAfterReapCpuUs = cpuUs();
  }
  return real(fd, buf, count);
}

ssize_t read(int fd, void* buf, size_t count) {
  static ReadFn real;
  if (!real) FIND_NEXT(real, "read");
  if (fd == STDIN_FILENO && !firstRead) {
    firstRead = now();
    childrenBeforeRead = childrenNs;
    if (lastReap && firstWriteAfterReap) {
      lookupNs = firstWriteAfterReap - lastReap;
      lookupCpuUs = firstWriteAfterReapCpuUs - lastReapCpuUs;
    }
  }
  return real(fd, buf, count);
}

// VmHWM: the peak resident size of this program's memory since the exec. ru_maxrss would also
// hold the sandbox's process as it was before the exec. -1 when /proc is not there.
static long peakRssKib(void) {
  char buf[4096];
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ReadFn real;
  FIND_NEXT(real, "read");
  ssize_t n = real(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = 0;
  const char* at = strstr(buf, "VmHWM:");
  return at ? strtol(at + 6, NULL, 10) : -1;
}

__attribute__((destructor)) static void probeEnd(void) {
  long long end = now(), endCpuUs = cpuUs();
  long peak = peakRssKib();
  if (!reportPath[0]) return;
  int fd = open(reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  dprintf(fd,
          "wall_ns=%lld\ncpu_us=%lld\npeak_rss_kib=%ld\n"
          "loaded_ns=%lld\nloaded_cpu_us=%lld\n"
          "starts=%d\nchildren_ns=%lld\nchildren_cpu_us=%lld\n"
          "lookup_ns=%lld\nlookup_cpu_us=%lld\n"
          "first_read_ns=%lld\nchildren_before_read_ns=%lld\n",
          end - execNs, endCpuUs - cpuBeforeExecUs, peak, loadedNs - execNs,
          loadedCpuUs - cpuBeforeExecUs, starts, childrenNs, childrenCpuUs, lookupNs, lookupCpuUs,
          firstRead ? firstRead - execNs : 0, childrenBeforeRead);
  close(fd);
}
