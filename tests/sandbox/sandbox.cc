#include "sandbox.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "host_tree.h"
#include "isolation.h"
#include "standins.h"

namespace sandbox {
namespace {

constexpr const char* kSearchPath =
    "/sandbox/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// A plain Debian 12, so that a test which does not care still sees a known distribution
// rather than whatever the machine running the tests is.
constexpr const char* kDefaultOsRelease =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
    "NAME=\"Debian GNU/Linux\"\n"
    "VERSION_ID=\"12\"\n"
    "VERSION=\"12 (bookworm)\"\n"
    "VERSION_CODENAME=bookworm\n"
    "ID=debian\n";

// Host configuration the real tools in the root (bash, awk, iptables, ip, nft) cannot work
// without. Files are copied; whatever the program does to them stays in the sandbox. The
// directories are many small entries (/etc/alternatives alone is hundreds of links), so they
// are bound read-only instead.
constexpr const char* kCopiedEtc[] = {"ld.so.cache", "ld.so.conf", "protocols", "services"};
constexpr const char* kBoundEtc[] = {"alternatives", "ld.so.conf.d", "iproute2"};

// The top-level names that merged-/usr turns into links; a host without merged /usr has
// directories here, which get the same treatment as /usr.
constexpr const char* kTopLevelSystem[] = {"bin", "sbin", "lib", "lib32", "lib64", "libx32"};

constexpr const char* kHostDevices[] = {"null", "zero", "random", "urandom"};

// The tools the program starts, each a stand-in unless the test says otherwise.
constexpr const char* kRecordedTools[] = {
    // packages
    "apt", "apt-get", "apt-mark", "dpkg", "dnf", "yum", "apk",
    // services, kernel settings, packet filter
    "systemctl", "sysctl", "iptables", "ip",
    // kernel and boot loader
    "uname", "lsb_release", "update-grub", "grub-set-default", "grub-install", "update-initramfs",
    "reboot",
    // downloads
    "curl",
    // recorded, then run for real
    "bash", "cp"};

constexpr const char* kIpPath = "/bin/ip";  // the one tool the program starts by path
constexpr const char* kProgramPath = "/sandbox/vpn-installer";
constexpr const char* kWrapperPath = "/sandbox/wrapper";

std::string defaultSnippet(const std::string& tool) {
  if (tool == "uname") return "echo 6.1.0-18-amd64";
  if (tool == "bash" || tool == "cp") return "exec -a " + tool + " /usr/bin/" + tool + " \"$@\"";
  return "exit 0";
}

std::string canonicalTool(const std::string& tool) {
  return tool == kIpPath ? "ip" : tool;
}

// Where a path of the root really lies once the host's top-level links are followed,
// e.g. "/bin/ip" -> "/usr/bin/ip"; only the directory part is resolved.
std::optional<std::string> resolvedOnHost(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  char buf[PATH_MAX];
  if (!::realpath(dir.c_str(), buf)) return std::nullopt;
  std::string real = buf;
  if (real != "/") real += '/';
  return real + path.substr(slash + 1);
}

// Where the throw-away roots go: $TMPDIR when set; otherwise /dev/shm, since removing even
// a small tree from a disk file system costs a test a noticeable part of a second; /tmp
// where /dev/shm is missing or cannot hold programs.
std::string tempBase() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir && *tmpdir) return tmpdir;
  struct statvfs vfs;
  if (::statvfs("/dev/shm", &vfs) == 0 && !(vfs.f_flag & (ST_NOEXEC | ST_RDONLY)) &&
      ::access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
  return "/tmp";
}

}  // namespace

struct Sandbox::Impl {
  std::string error;  // set when the sandbox could not be built; every run then fails
  std::string temp;
  std::string root;
  int netns = -1;
  std::vector<std::string> systemDirs;  // "usr" and any top-level directory, each an overlay
  bool ppp = true;
  bool osReleaseHidden = false;
  bool realProc = false;
  bool readOnlyIpForward = false;
  std::map<std::string, std::string> standIns;  // tool -> bash snippet
  std::set<std::string> missing;
  std::vector<std::string> env;
  std::string execStampName;
  std::optional<std::pair<uid_t, gid_t>> user;
  std::string wrapper;  // host path; empty: none
  std::vector<std::string> wrapperArgs;
  std::optional<off_t> fileSizeLimit;
  int runs = 0;

  std::string at(const std::string& path) const { return root + path; }

  void note(const std::optional<std::string>& err) {
    if (err && error.empty()) error = *err;
  }

  void build();
  std::optional<std::string> prepareRun(const std::string& runDir, std::vector<MountStep>& steps);
  std::optional<std::string> upperFile(const std::string& runDir, const std::string& path,
                                       std::string& out);
  RunResult start(IsolatedStart spec, const std::string& what, bool combined,
                  const std::string& input);
};

void Sandbox::Impl::build() {
  std::string pattern = tempBase() + "/vpn-sandbox.XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    error = "mkdtemp " + pattern + ": " + std::strerror(errno);
    return;
  }
  temp = pattern;
  root = temp + "/root";
  note(makeDirs(root));
  ::chmod(root.c_str(), 0755);  // "/" of a user the test switches to must be searchable
  for (const char* dir :
       {"/etc", "/boot", "/var", "/run", "/sys", "/proc", "/dev", "/usr", "/sandbox/bin"}) {
    note(makeDirs(at(dir)));
  }
  note(makeDirs(at("/root"), 0700));
  note(makeDirs(at("/tmp")));
  ::chmod(at("/tmp").c_str(), 01777);

  systemDirs.push_back("usr");
  for (const char* name : kTopLevelSystem) {
    std::string host = std::string("/") + name;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      ssize_t n = ::readlink(host.c_str(), target, sizeof target - 1);
      if (n > 0) note(makeSymlink(at(host), std::string(target, static_cast<size_t>(n))));
    } else if (S_ISDIR(st.st_mode)) {
      note(makeDirs(at(host)));
      systemDirs.push_back(name);
    }
  }

  note(writeFile(at("/etc/os-release"), kDefaultOsRelease, 0644));
  for (const char* name : kCopiedEtc) {
    note(copyTree(std::string("/etc/") + name, at(std::string("/etc/") + name)));
  }
  note(makeDirs(at("/proc/sys/net/ipv4")));
  note(writeFile(at("/proc/sys/net/ipv4/ip_forward"), "0\n", 0644));
  note(writeFile(at(kProgramPath), "", 0755));  // the binary is bound onto it

  for (const char* tool : kRecordedTools) standIns[tool] = defaultSnippet(tool);

  if (!error.empty()) return;
  Netns ns = newNetworkNamespace();
  if (ns.fd < 0) error = ns.error;
  netns = ns.fd;
}

// The path in this run's upper layer that shows up at `path` inside the root, with its
// parent directories made like the host's.
std::optional<std::string> Sandbox::Impl::upperFile(const std::string& runDir,
                                                    const std::string& path, std::string& out) {
  for (const auto& dir : systemDirs) {
    std::string prefix = "/" + dir + "/";
    if (!path.starts_with(prefix)) continue;
    std::string upper = runDir + "/upper-" + dir;
    std::string rel = path.substr(prefix.size());
    // An upper directory's owner and mode are what the merged view shows.
    for (size_t slash = rel.find('/'); slash != std::string::npos;
         slash = rel.find('/', slash + 1)) {
      std::string sub = upper + "/" + rel.substr(0, slash);
      struct stat st;
      if (::stat((prefix + rel.substr(0, slash)).c_str(), &st) != 0) st.st_mode = 0755;
      if (::mkdir(sub.c_str(), st.st_mode & 07777) != 0 && errno != EEXIST) {
        return "mkdir " + sub + ": " + std::strerror(errno);
      }
    }
    out = upper + "/" + rel;
    return std::nullopt;
  }
  return "no system directory holds " + path;
}

std::optional<std::string> Sandbox::Impl::prepareRun(const std::string& runDir,
                                                     std::vector<MountStep>& steps) {
  if (auto err = makeDirs(runDir)) return err;

  // Stand-ins, written afresh so that real() and missing() since the last run hold.
  std::string bin = at("/sandbox/bin");
  removeTree(bin);
  if (auto err = makeDirs(bin)) return err;
  for (const auto& [tool, snippet] : standIns) {
    std::optional<std::string> fullPath;
    if (tool == "ip") fullPath = kIpPath;
    if (auto err = writeFile(bin + "/" + tool, standInScript(tool, snippet, fullPath), 0755)) {
      return err;
    }
  }
  if (auto err = writeFile(at(kLogPath), "", 0666)) return err;

  // One overlay a system directory, with a fresh upper layer each run: it hides files from
  // the program (whiteouts) and puts the /bin/ip stand-in where /bin/ip leads, all without
  // touching the host's tree.
  for (const auto& dir : systemDirs) {
    std::string upper = runDir + "/upper-" + dir, work = runDir + "/work-" + dir;
    if (auto err = makeDirs(upper)) return err;
    if (auto err = makeDirs(work)) return err;
    struct stat st;
    if (::stat(("/" + dir).c_str(), &st) == 0) ::chmod(upper.c_str(), st.st_mode & 07777);
  }
  std::set<std::string> hidden;
  if (osReleaseHidden) hidden.insert("/usr/lib/os-release");
  for (const auto& tool : missing) {
    std::string searchPath = kSearchPath;
    for (size_t pos = 0; pos <= searchPath.size();) {
      size_t colon = searchPath.find(':', pos);
      if (colon == std::string::npos) colon = searchPath.size();
      std::string dir = searchPath.substr(pos, colon - pos);
      pos = colon + 1;
      if (dir.starts_with("/sandbox")) continue;
      auto real = resolvedOnHost(dir + "/" + canonicalTool(tool));
      struct stat st;
      if (real && ::lstat(real->c_str(), &st) == 0) hidden.insert(*real);
    }
  }
  for (const auto& path : hidden) {
    std::string upper;
    if (auto err = upperFile(runDir, path, upper)) return err;
    if (::mknod(upper.c_str(), S_IFCHR, makedev(0, 0)) != 0) {  // overlayfs's whiteout
      return "mknod " + upper + ": " + std::strerror(errno);
    }
  }
  if (auto it = standIns.find("ip"); it != standIns.end()) {
    auto real = resolvedOnHost(kIpPath);
    std::string upper;
    if (!real) return std::string("cannot resolve ") + kIpPath;
    if (auto err = upperFile(runDir, *real, upper)) return err;
    if (auto err = writeFile(upper, standInScript("ip", it->second, kIpPath), 0755)) return err;
  }

  using M = MountStep;
  for (const auto& dir : systemDirs) {
    std::string target = at("/" + dir);
    steps.push_back(M::overlay(target, "lowerdir=/" + dir + ",upperdir=" + runDir + "/upper-" +
                                           dir + ",workdir=" + runDir + "/work-" + dir));
    steps.push_back(M::readOnly(target));
  }

  for (const char* name : kBoundEtc) {
    std::string host = std::string("/etc/") + name;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (auto err = makeDirs(at(host))) return err;  // where it is bound to
    steps.push_back(M::bind(host, at(host)));
    steps.push_back(M::readOnly(at(host)));
  }

  steps.push_back(M::tmpfs(at("/dev"), "mode=0755,size=1m"));
  for (const char* name : kHostDevices) {
    std::string target = at("/dev/") + name;
    steps.push_back(M::emptyFile(target, 0666));
    steps.push_back(M::bind(std::string("/dev/") + name, target));
  }
  if (ppp) steps.push_back(M::charDevice(at("/dev/ppp"), 0600, makedev(108, 0)));
  steps.push_back(M::symlink("/proc/self/fd", at("/dev/fd")));
  steps.push_back(M::symlink("/proc/self/fd/0", at("/dev/stdin")));
  steps.push_back(M::symlink("/proc/self/fd/1", at("/dev/stdout")));
  steps.push_back(M::symlink("/proc/self/fd/2", at("/dev/stderr")));

  if (!realProc) {
    // The last run's own entries; its pid is not this run's.
    for (const auto& name : listDir(at("/proc"))) {
      if (name == "self" || name.find_first_not_of("0123456789") == std::string::npos) {
        removeTree(at("/proc/" + name));
      }
    }
    std::string procMount = runDir + "/proc";  // outside the root: the program never sees it
    if (auto err = makeDirs(procMount)) return err;
    steps.push_back(M::proc(procMount));
    steps.push_back(M::ownProcess(procMount, at("/proc")));
  } else {
    // Only the network part of /proc/sys belongs to the private namespace; the rest, and
    // the magic SysRq switch, would act on the host.
    steps.push_back(M::proc(at("/proc")));
    for (const char* path : {"/proc/sys", "/proc/sysrq-trigger"}) {
      if (::access(path, F_OK) != 0) continue;  // a kernel without SysRq support
      steps.push_back(M::bind(at(path), at(path)));
      steps.push_back(M::readOnly(at(path)));
    }
    steps.push_back(M::bind(at("/proc/sys/net"), at("/proc/sys/net")));
    steps.push_back(M::readWrite(at("/proc/sys/net")));
  }
  if (readOnlyIpForward) {
    std::string file = at("/proc/sys/net/ipv4/ip_forward");
    steps.push_back(M::bind(file, file));
    steps.push_back(M::readOnly(file));
  }

  steps.push_back(M::bind(bin, bin));
  steps.push_back(M::readOnly(bin));
  std::string binary = at(kProgramPath);
  steps.push_back(M::bind(VPN_INSTALLER_PATH, binary));
  steps.push_back(M::readOnly(binary));
  if (!wrapper.empty()) {
    std::string bound = at(kWrapperPath);
    if (auto err = writeFile(bound, "", 0755)) return err;  // the program is bound onto it
    steps.push_back(M::bind(wrapper, bound));
    steps.push_back(M::readOnly(bound));
  }
  return std::nullopt;
}

RunResult Sandbox::Impl::start(IsolatedStart spec, const std::string& what, bool combined,
                               const std::string& input) {
  RunResult result;
  if (!error.empty()) {
    ADD_FAILURE() << "sandbox unusable: " << error;
    result.err = error;
    return result;
  }
  std::string runDir = temp + "/run-" + std::to_string(++runs);
  if (auto err = prepareRun(runDir, spec.steps)) {
    ADD_FAILURE() << "sandbox: preparing " << what << ": " << *err;
    return result;
  }
  std::string inPath = runDir + "/stdin", outPath = runDir + "/stdout",
              errPath = runDir + "/stderr";
  if (auto err = writeFile(inPath, input, 0600)) {
    ADD_FAILURE() << "sandbox: " << *err;
    return result;
  }
  int in = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err =
      combined ? out : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  spec.netnsFd = netns;
  spec.root = root;
  spec.stdinFd = in;
  spec.stdoutFd = out;
  spec.stderrFd = err;
  spec.user = user;
  spec.env = {std::string("PATH=") + kSearchPath, "HOME=/root", "LANG=C.UTF-8", "TERM=dumb"};
  for (const auto& entry : env) {
    std::string name = entry.substr(0, entry.find('='));
    std::erase_if(spec.env, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    spec.env.push_back(entry);
  }

  IsolatedEnd end = in >= 0 && out >= 0 && err >= 0
                        ? runIsolated(spec)
                        : IsolatedEnd{-1, false, "open " + runDir + ": " + std::strerror(errno)};
  for (int fd : {in, out, err}) {
    if (fd >= 0 && !(combined && fd == err)) ::close(fd);
  }
  result.exitStatus = end.exitStatus;
  result.out = readWhole(outPath).value_or("");
  if (!combined) result.err = readWhole(errPath).value_or("");
  result.log = parseLog(readWhole(at(kLogPath)).value_or(""));
  if (!end.setupError.empty()) {
    ADD_FAILURE() << "sandbox could not start " << what << ": " << end.setupError;
    result.exitStatus = -1;
  } else if (end.timedOut) {
    ADD_FAILURE() << "sandbox: " << what << " was still running after " << spec.timeoutSeconds
                  << " s and was killed";
  }
  return result;
}

Sandbox::Sandbox() : impl_(new Impl) {
  impl_->build();
}

Sandbox::~Sandbox() {
  if (impl_->netns >= 0) ::close(impl_->netns);
  if (!impl_->temp.empty()) removeTree(impl_->temp);
  delete impl_;
}

void Sandbox::osRelease(const std::string& text) {
  impl_->osReleaseHidden = false;
  impl_->note(writeFile(impl_->at("/etc/os-release"), text, 0644));
}

void Sandbox::noOsRelease() {
  impl_->osReleaseHidden = true;
  ::unlink(impl_->at("/etc/os-release").c_str());
}

void Sandbox::pppDevice(bool present) {
  impl_->ppp = present;
}

void Sandbox::openvz(bool asDirectory) {
  std::string vz = impl_->at("/proc/vz");
  removeTree(vz);
  impl_->note(asDirectory ? makeDirs(vz) : writeFile(vz, "", 0644));
}

void Sandbox::efi(bool present) {
  std::string dir = impl_->at("/sys/firmware/efi");
  if (present) {
    impl_->note(makeDirs(dir));
  } else {
    removeTree(dir);
  }
}

void Sandbox::realProc(bool on) {
  impl_->realProc = on;
}

void Sandbox::readOnlyIpForward(bool on) {
  impl_->readOnlyIpForward = on;
}

void Sandbox::putFile(const std::string& path, const std::string& text, mode_t mode) {
  std::string host = impl_->at(path);
  impl_->note(makeDirs(host.substr(0, host.rfind('/'))));
  impl_->note(writeFile(host, text, mode));
}

void Sandbox::putDir(const std::string& path, mode_t mode) {
  impl_->note(makeDirs(impl_->at(path), mode));
  ::chmod(impl_->at(path).c_str(), mode);
}

void Sandbox::putSymlink(const std::string& path, const std::string& target) {
  std::string host = impl_->at(path);
  impl_->note(makeDirs(host.substr(0, host.rfind('/'))));
  impl_->note(makeSymlink(host, target));
}

void Sandbox::script(const std::string& tool, const std::string& bashSnippet) {
  impl_->standIns[canonicalTool(tool)] = bashSnippet;
  impl_->missing.erase(canonicalTool(tool));
}

void Sandbox::real(const std::string& tool) {
  impl_->standIns.erase(canonicalTool(tool));
  impl_->missing.erase(canonicalTool(tool));
}

void Sandbox::missing(const std::string& tool) {
  impl_->standIns.erase(canonicalTool(tool));
  impl_->missing.insert(canonicalTool(tool));
}

void Sandbox::env(const std::string& entry) {
  impl_->env.push_back(entry);
}

void Sandbox::stampExec(const std::string& name) {
  impl_->execStampName = name;
}

void Sandbox::asUser(uid_t uid, gid_t gid) {
  impl_->user = std::make_pair(uid, gid);
}

void Sandbox::wrapper(const std::string& hostProgram, const std::vector<std::string>& args) {
  impl_->wrapper = hostProgram;
  impl_->wrapperArgs = args;
}

void Sandbox::fileSizeLimit(off_t bytes) {
  impl_->fileSizeLimit = bytes;
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::string& input,
                       int timeoutSeconds) {
  IsolatedStart spec;
  spec.program = kProgramPath;
  spec.argv = {"vpn-installer"};
  if (!impl_->wrapper.empty()) {
    spec.program = kWrapperPath;
    spec.argv = {"wrapper"};
    spec.argv.insert(spec.argv.end(), impl_->wrapperArgs.begin(), impl_->wrapperArgs.end());
    spec.argv.push_back(kProgramPath);
  }
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.timeoutSeconds = timeoutSeconds;
  spec.fileSizeLimit = impl_->fileSizeLimit;
  spec.execStampName = impl_->execStampName;
  std::string what = "vpn-installer";
  for (const auto& a : args) what += " " + a;
  return impl_->start(std::move(spec), "`" + what + "`", false, input);
}

RunResult Sandbox::exec(const std::vector<std::string>& argv, int timeoutSeconds) {
  IsolatedStart spec;
  spec.argv = argv;
  spec.timeoutSeconds = timeoutSeconds;
  return impl_->start(std::move(spec), "`" + joined(Invocation{argv, {}}) + "`", true, "");
}

std::optional<FileInfo> Sandbox::file(const std::string& path) const {
  if (impl_->root.empty()) return std::nullopt;
  int rootFd = ::open(impl_->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return std::nullopt;
  // Links the program made are resolved as it saw them, never into the host's tree.
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_IN_ROOT;
  std::string rel = path;
  while (rel.starts_with("/")) rel.erase(0, 1);
  if (rel.empty()) rel = ".";
  int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, rel.c_str(), &how, sizeof how));
  ::close(rootFd);
  if (fd < 0) return std::nullopt;
  FileInfo info;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  info.mode = st.st_mode & 07777;
  info.isDir = S_ISDIR(st.st_mode);
  if (S_ISREG(st.st_mode)) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      info.text.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return info;
}

std::string Sandbox::hostPath(const std::string& path) const {
  return impl_->at(path);
}

int Sandbox::netnsFd() const {
  return impl_->netns;
}

std::optional<std::string> unavailableReason() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (::geteuid() != 0) return "the sandbox needs root (mount and network namespaces)";
    // Try what every run does: a private mount namespace, an overlay, a network namespace.
    std::string base = tempBase() + "/vpn-sandbox-probe.XXXXXX";
    if (!::mkdtemp(base.data())) return "mkdtemp: " + std::string(std::strerror(errno));
    for (const char* sub : {"/lower", "/upper", "/work", "/merged"}) makeDirs(base + sub);
    std::string options =
        "lowerdir=" + base + "/lower,upperdir=" + base + "/upper,workdir=" + base + "/work";
    std::string merged = base + "/merged";
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) ::_exit(1);
      if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(2);
      if (::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) ::_exit(3);
      ::_exit(0);
    }
    int status = 0;
    if (pid > 0) {
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    removeTree(base);
    if (pid < 0) return "fork: " + std::string(std::strerror(errno));
    switch (WIFEXITED(status) ? WEXITSTATUS(status) : -1) {
      case 0:
        return std::nullopt;
      case 1:
        return "cannot unshare mount and network namespaces here";
      case 2:
        return "cannot make the mount namespace private";
      case 3:
        return "cannot mount an overlay file system under " + base;
      default:
        return "the namespace probe failed";
    }
  }();
  return reason;
}

}  // namespace sandbox
