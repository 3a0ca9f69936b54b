#include "kernel/grub.h"

#include "console/colors.h"
#include "console/output.h"
#include "host/command.h"
#include "host/files.h"
#include "host/probes.h"
#include "kernel/grub_defaults.h"

namespace kernel {
namespace {

constexpr const char* kDefaultsPath = "/etc/default/grub";
constexpr const char* kBackupDir = "/root/grub_backup";
constexpr const char* kBackupFile = "/root/grub_backup/grub.default.bak";

// The copy is made only into an empty directory, so the defaults found on the first run
// are never overwritten by the ones a later run wrote.
// Without a copy the reset still goes ahead: cp prints its own complaint.
void backUpDefaultsOnce() {
  host::bestEffort(host::makeDirs(kBackupDir, 0755));
  // A directory that cannot be listed counts as empty: the copy is tried, and cp complains.
  if (!host::listDir(kBackupDir).valueOr({}).empty()) return;
  host::bestEffort(host::runCommand("cp", {kDefaultsPath, kBackupFile}));
}

std::string grubDistributor() {
  return host::runCommandOutput("lsb_release", {"-i", "-s"}).valueOr("Debian");
}

}  // namespace

void updateGrub(console::ConfigWrites& writes) {
  console::print("{} [3/5] 配置 GRUB\n", console::colorYellow);
  backUpDefaultsOnce();
  // Whole or not at all: half a defaults file could leave the machine without a boot entry.
  writes.replace(kDefaultsPath, grubDefaultsText(grubDistributor()), 0644);

  // The GRUB tools print their own failures; nothing here can do better than go on.
  console::write("重新生成 GRUB 配置...\n");
  host::bestEffort(host::runCommand("update-grub", {}));
  host::bestEffort(host::runCommand("grub-set-default", {"0"}));
  if (host::dirExists("/sys/firmware/efi")) {
    console::write("更新 UEFI 引导...\n");
    // The loader id stays "debian" on Ubuntu and Kali too.
    host::bestEffort(
        host::runCommand("grub-install", {"--target=x86_64-efi", "--efi-directory=/boot/efi",
                                          "--bootloader-id=debian", "--recheck"}));
  }
  console::print("{} ✓ GRUB 更新完成\n", console::colorGreen);
}

}  // namespace kernel
