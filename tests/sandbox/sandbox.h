#pragma once

// Runs the real vpn-installer as root inside fresh mount and network namespaces, chrooted
// into a throw-away root, with recording stand-ins for the host's tools. Nothing it runs can
// reach the host's /etc, its packet filter or the outside network.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sandbox {

// One start of a stand-in: its argument vector (argv[0] is the name the program was
// started under: "uname", "/bin/ip", ...) and DEBIAN_FRONTEND as it saw it (nullopt: unset).
struct Invocation {
  std::vector<std::string> argv;
  std::optional<std::string> debianFrontend;
};

struct RunResult {
  int exitStatus = -1;  // 128 + signal when killed by a signal
  std::string out;      // standard output
  std::string err;      // standard error
  std::vector<Invocation> log;  // stand-in starts, in order
};

struct FileInfo {
  std::string text;
  mode_t mode = 0;  // permission bits only (07777)
  bool isDir = false;
};

class Sandbox {
 public:
  Sandbox();  // a new throw-away root and a new network namespace with loopback up
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // --- the host as the program will find it -------------------------------------------
  // The root starts with a Debian 12 /etc/os-release, /dev/ppp, a fake /proc holding only
  // sys/net/ipv4/ip_forward ("0\n"), empty /boot /root /var /run /sys, and the host's /usr
  // read-only. Files the test puts there and the program writes last from run to run.
  void osRelease(const std::string& text);    // /etc/os-release
  void noOsRelease();                          // neither /etc/os-release nor /usr/lib/os-release
  void pppDevice(bool present);                // /dev/ppp character node (default: present)
  void openvz(bool asDirectory);               // /proc/vz as a directory (true) or regular file
  void efi(bool present);                      // /sys/firmware/efi directory
  void realProc(bool on);                      // a real proc mount instead of the small fake
  void readOnlyIpForward(bool on);             // fake /proc/sys/net/ipv4/ip_forward unwritable
  // Not below /usr, /dev or a real /proc: those are mounted over inside each run.
  void putFile(const std::string& path, const std::string& text, mode_t mode = 0644);
  void putDir(const std::string& path, mode_t mode = 0755);
  void putSymlink(const std::string& path, const std::string& target);

  // --- stand-ins ---------------------------------------------------------------------
  // Every tool below is a recording stand-in unless made real. By default a stand-in
  // prints nothing and exits 0 ("uname" prints "6.1.0-18-amd64"). A script is a bash
  // snippet run after the start has been logged, with the arguments in "$@"; it decides
  // what is printed and the exit status. Recorded tools: systemctl apt apt-get apt-mark
  // dpkg dnf yum apk sysctl uname lsb_release update-grub grub-set-default grub-install
  // update-initramfs reboot curl iptables and /bin/ip; bash and cp are recorded and then
  // run for real. The "ip" stand-in (also reachable as "/bin/ip") records argv[0] as "/bin/ip"
  // when started by that path and as "ip" when found on the search path. Any other tool
  // name given to script() gets a stand-in too.
  void script(const std::string& tool, const std::string& bashSnippet);
  // Leaves a tool real (iptables, ip, nft): starts are then not logged. Real tools act only
  // on the sandbox's network namespace and files.
  void real(const std::string& tool);
  // Removes a tool from the sandbox's search path entirely: no stand-in, and the host's copy
  // is hidden, so a start fails with "not found" (ENOENT) just as on a host without it.
  void missing(const std::string& tool);

  // Extra environment for the program ("NAME=value").
  void env(const std::string& entry);
  // NAME=<CLOCK_MONOTONIC ns>:<CPU time in us> in the program's environment, as they were
  // just before the exec: the CPU time the starting process spent on the sandbox's mounts
  // stays in the program's own rusage.
  void stampExec(const std::string& name);
  // Run the program as this user instead of root.
  void asUser(uid_t uid, gid_t gid);
  // Start the program through a host program, bound read-only into the root, as
  // "<program> ARGS... /sandbox/vpn-installer PROGRAM-ARGS...": a watch from inside, where
  // paths read as the program reads them.
  void wrapper(const std::string& hostProgram, const std::vector<std::string>& args);
  // Writes that would take a file past this size fail with EFBIG (SIGXFSZ ignored) in the
  // program and everything it starts, as on a full disk.
  void fileSizeLimit(off_t bytes);

  // --- running -----------------------------------------------------------------------
  // Runs build/vpn-installer with these arguments; `input` is its whole standard input.
  // May be called more than once: files and the network namespace are kept between runs,
  // the log and outputs are per run.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                int timeoutSeconds = 120);

  // Runs any command inside the sandbox (same root, namespaces and PATH), for inspecting
  // state such as "iptables -t mangle -S". Standard output and error are returned together.
  RunResult exec(const std::vector<std::string>& argv, int timeoutSeconds = 60);

  // --- results -----------------------------------------------------------------------
  // A path inside the root, read from outside; links resolve inside the root. /usr, /dev and
  // a real /proc exist only while something runs and are not seen here.
  std::optional<FileInfo> file(const std::string& path) const;
  std::string hostPath(const std::string& path) const;         // where it lies on the host
  int netnsFd() const;  // the network namespace, for setns() by a test

 private:
  struct Impl;
  Impl* impl_;
};

// Splits the "bash -c" and other invocations for readable expectations:
// {"systemctl", "enable", "xl2tpd"} -> "systemctl enable xl2tpd".
std::string joined(const Invocation& inv);
std::vector<std::string> joined(const std::vector<Invocation>& log);

// True when the sandbox can be used here (root, namespaces); tests skip with the reason.
std::optional<std::string> unavailableReason();

}  // namespace sandbox
