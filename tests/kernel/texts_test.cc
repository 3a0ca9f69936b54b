// The texts and argument vectors of the kernel swap, built without touching the host.
#include <gtest/gtest.h>

#include "kernel/grub_defaults.h"
#include "kernel/mirror_commands.h"
#include "kernel/package_commands.h"
#include "kernel/swap.h"

namespace kernel {
namespace {

using Args = std::vector<std::string>;

TEST(GrubDefaults, DistributorIsOneShellWord) {
  const struct {
    std::string distributor;
    std::string line;
  } cases[] = {
      {"Debian", "GRUB_DISTRIBUTOR=Debian\n"},
      {"Ubuntu", "GRUB_DISTRIBUTOR=Ubuntu\n"},
      {"", "GRUB_DISTRIBUTOR=\n"},
      // Never a command for the shell that update-grub sources the file with.
      {"`lsb_release -i -s 2> /dev/null || echo Debian`",
       "GRUB_DISTRIBUTOR='`lsb_release -i -s 2> /dev/null || echo Debian`'\n"},
      {"Acme Linux $(reboot)", "GRUB_DISTRIBUTOR='Acme Linux $(reboot)'\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grubDefaultsText(c.distributor),
              "GRUB_DEFAULT=0\n"
              "GRUB_TIMEOUT=5\n" +
                  c.line +
                  "GRUB_CMDLINE_LINUX_DEFAULT=\"quiet\"\n"
                  "GRUB_CMDLINE_LINUX=\"\"\n"
                  "GRUB_DISABLE_OS_PROBER=true\n")
        << c.distributor;
  }
}

TEST(StandardKernelPackages, ChosenByOsReleaseContent) {
  const struct {
    std::string osRelease;
    std::string image, headers;
  } cases[] = {
      {"PRETTY_NAME=\"Ubuntu 22.04.4 LTS\"\nNAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\n",
       "linux-image-generic", "linux-headers-generic"},
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nID=debian\n",
       "linux-image-amd64", "linux-headers-amd64"},
      {"PRETTY_NAME=\"Kali GNU/Linux Rolling\"\nNAME=\"Kali GNU/Linux\"\nID=kali\nID_LIKE=debian\n",
       "linux-image-amd64", "linux-headers-amd64"},
      // Anywhere in the file, letter case as written.
      {"ID=pop\nUBUNTU_CODENAME=jammy\nVERSION=\"22.04 (Ubuntu based)\"\n", "linux-image-generic",
       "linux-headers-generic"},
      {"ID=ubuntu\nNAME=UBUNTU\n", "linux-image-amd64", "linux-headers-amd64"},
      {"", "linux-image-amd64", "linux-headers-amd64"},
  };
  for (const auto& c : cases) {
    KernelPackages p = standardKernelPackages(c.osRelease);
    EXPECT_EQ(p.image, c.image) << c.osRelease;
    EXPECT_EQ(p.headers, c.headers) << c.osRelease;
    EXPECT_EQ(kernelInstallArgs(p), (Args{"install", "-y", "--reinstall", c.image, c.headers}));
  }
}

TEST(MirrorScriptOptions, DifferOnlyInTheSource) {
  const Args common = {"--protocol",
                       "http",
                       "--use-intranet-source",
                       "false",
                       "--install-epel",
                       "true",
                       "--backup",
                       "true",
                       "--upgrade-software",
                       "false",
                       "--clean-cache",
                       "false",
                       "--ignore-backup-tips",
                       "--pure-mode"};
  const struct {
    bool cn;
    std::string host;
    Args head;
  } cases[] = {
      {true, "mirrors.aliyun.com", {"--source", "mirrors.aliyun.com"}},
      {true, "mirrors.example.cn", {"--source", "mirrors.example.cn"}},
      {false, "mirrors.aliyun.com", {"--use-official-source", "true"}},
  };
  for (const auto& c : cases) {
    Args expected = c.head;
    expected.insert(expected.end(), common.begin(), common.end());
    EXPECT_EQ(mirrorScriptOptions(c.cn, c.host), expected) << c.cn << " " << c.host;
  }
}

TEST(MirrorCommands, ScriptFileComesFirstThenTheOptions) {
  EXPECT_EQ(scriptFetchArgs("/tmp/ChangeMirrors-Ab12Cd", "https://mirror.test/c.sh"),
            (Args{"-sSL", "-o", "/tmp/ChangeMirrors-Ab12Cd", "https://mirror.test/c.sh"}));
  EXPECT_EQ(scriptRunArgs("/tmp/ChangeMirrors-Ab12Cd", {"--pure-mode", "--backup", "true"}),
            (Args{"/tmp/ChangeMirrors-Ab12Cd", "--pure-mode", "--backup", "true"}));
}

TEST(CloudRemovalCommands, EveryPackageIsOneArgument) {
  const Args three = {"linux-image-6.1.0-18-cloud-amd64", "linux-headers-6.1.0-18-cloud-amd64",
                      "linux-headers-6.1.0-18-common"};
  EXPECT_EQ(removalListLine(three),
            "正在卸载以下包: [linux-image-6.1.0-18-cloud-amd64 "
            "linux-headers-6.1.0-18-cloud-amd64 linux-headers-6.1.0-18-common]\n");
  EXPECT_EQ(unholdArgs(three),
            (Args{"unhold", "linux-image-6.1.0-18-cloud-amd64",
                  "linux-headers-6.1.0-18-cloud-amd64", "linux-headers-6.1.0-18-common"}));
  EXPECT_EQ(purgeArgs(three),
            (Args{"purge", "-y", "linux-image-6.1.0-18-cloud-amd64",
                  "linux-headers-6.1.0-18-cloud-amd64", "linux-headers-6.1.0-18-common"}));
  EXPECT_EQ(removalListLine({"a"}), "正在卸载以下包: [a]\n");
}

TEST(SwapSupported, ExactLowerCaseIds) {
  for (std::string id : {"debian", "ubuntu", "kali"}) EXPECT_TRUE(swapSupported(id)) << id;
  for (std::string id : {"Debian", "UBUNTU", "linuxmint", "centos", "", "debian ", "\"debian\""}) {
    EXPECT_FALSE(swapSupported(id)) << id;
  }
}

}  // namespace
}  // namespace kernel
