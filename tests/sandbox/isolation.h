#pragma once

// Starting one program in a private mount namespace, inside a network namespace the caller
// keeps, chrooted into a prepared directory. The mount namespace is made private before
// any mount, so nothing that happens in it reaches the host's mount table.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sandbox {

// A new network namespace with only the loopback interface, up. Returns its descriptor, or
// the reason it could not be made.
struct Netns {
  int fd = -1;
  std::string error;
};
Netns newNetworkNamespace();

// One step of the child's preparation, carried out before chroot, in order. Paths are the
// host's (the child has not yet changed root).
struct MountStep {
  enum class Kind {
    Overlay,     // data: the overlay options
    Tmpfs,       // data: the tmpfs options
    Bind,        // source onto target, not recursive
    ReadOnly,    // remount the mount at target read-only
    ReadWrite,   // remount the mount at target writable
    Proc,        // a proc mount at target
    CharDevice,  // mknod target, `device`, `mode`
    EmptyFile,   // create target with `mode` (a place to bind a file onto)
    Symlink,     // target -> source
    // Into the fake proc directory at target: the starting process's own /proc/<pid> from
    // the proc mount at source, and "self" leading to it. Sanitizer runtimes read
    // /proc/self/maps and /proc/<pid>/task; nothing of other processes shows.
    OwnProcess,
  };
  Kind kind;
  std::string target;
  std::string source;
  std::string data;
  mode_t mode = 0;
  dev_t device = 0;

  static MountStep overlay(std::string target, std::string options) {
    return {Kind::Overlay, std::move(target), {}, std::move(options)};
  }
  static MountStep tmpfs(std::string target, std::string options) {
    return {Kind::Tmpfs, std::move(target), {}, std::move(options)};
  }
  static MountStep bind(std::string source, std::string target) {
    return {Kind::Bind, std::move(target), std::move(source), {}};
  }
  static MountStep readOnly(std::string target) {
    return {Kind::ReadOnly, std::move(target), {}, {}};
  }
  static MountStep readWrite(std::string target) {
    return {Kind::ReadWrite, std::move(target), {}, {}};
  }
  static MountStep proc(std::string target) { return {Kind::Proc, std::move(target), {}, {}}; }
  static MountStep charDevice(std::string target, mode_t mode, dev_t device) {
    return {Kind::CharDevice, std::move(target), {}, {}, mode, device};
  }
  static MountStep emptyFile(std::string target, mode_t mode) {
    return {Kind::EmptyFile, std::move(target), {}, {}, mode, 0};
  }
  static MountStep symlink(std::string linkTarget, std::string path) {
    return {Kind::Symlink, std::move(path), std::move(linkTarget), {}};
  }
  static MountStep ownProcess(std::string procMount, std::string fakeProc) {
    return {Kind::OwnProcess, std::move(fakeProc), std::move(procMount), {}};
  }
};

struct IsolatedStart {
  int netnsFd = -1;
  std::vector<MountStep> steps;
  std::string root;
  int stdinFd = -1, stdoutFd = -1, stderrFd = -1;  // become 0, 1 and 2
  std::optional<std::pair<uid_t, gid_t>> user;     // drop to it after chroot
  std::string program;  // path inside the root; empty: look argv[0] up on PATH
  std::vector<std::string> argv;
  std::vector<std::string> env;  // the whole environment
  // When set, NAME=<CLOCK_MONOTONIC ns>:<CPU time in us> as they were just before the exec
  // joins the environment, for measuring the program from its very start.
  std::string execStampName;
  // RLIMIT_FSIZE for the program, with SIGXFSZ ignored so that a write fails instead.
  std::optional<off_t> fileSizeLimit;
  int timeoutSeconds = 60;
};

struct IsolatedEnd {
  int exitStatus = -1;  // 128 + signal when a signal ended it
  bool timedOut = false;
  std::string setupError;  // the child could not be prepared or started; nothing ran
};

// Runs the program and waits for it, killing its whole process group at the deadline. Any
// process of the group still left when the program ends is killed too.
IsolatedEnd runIsolated(const IsolatedStart& start);

}  // namespace sandbox
