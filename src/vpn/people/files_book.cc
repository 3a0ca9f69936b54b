#include <ctime>

#include "console/colors.h"
#include "console/output.h"
#include "host/files.h"
#include "vpn/ikev2/plan.h"
#include "vpn/people/book_homes.h"
#include "vpn/people/sessions.h"
#include "vpn/people/texts.h"

namespace vpn {

using console::errorPrefix;
using console::noticePrefix;

FilesBook::FilesBook(Installation in, Accounts files, FreshSecret fresh)
    : in_(std::move(in)), before_(files), accounts_(std::move(files)), fresh_(std::move(fresh)) {}

host::Result<Person> FilesBook::add(const std::string& name) {
  return addPerson(accounts_, in_.ranges, name, fresh_);
}

host::Result<Person> FilesBook::rekey(const std::string& name) {
  return rekeyPerson(accounts_, name, fresh_);
}

host::Result<Person> FilesBook::remove(const std::string& name) {
  return removePerson(accounts_, name);
}

host::Status FilesBook::limit(const std::string&, const fleet::LimitChange&) {
  return host::Status::failure(
      "限额保存在集群中心的账号库中: 请先用 -hub 把本服务器设为集群中心 (一台服务器也可以)");
}

bool FilesBook::hadIkev2(const Person&) const {
  // Every login of the name went, an EAP line of the operator's own among them.
  return in_.ikev2.enabled;
}

std::string FilesBook::chapSecretsText() const {
  return accounts_.chapSecretsText();
}

std::string FilesBook::ipsecSecretsText() const {
  return accounts_.ipsecSecretsText(secretsPlan(in_.ikev2, std::nullopt));
}

// Writes what changed of the two files, chap-secrets first. When the second cannot be
// written the first is put back, so the accounts are either all changed or not at all; only
// when that too fails does one file stay changed, and the last line says which. Then charon
// must drop a removed or changed IKEv2 login now, not at its next restart; one that does not
// run reads the file when it starts.
bool FilesBook::save() {
  const std::string chap = chapSecretsText();
  const std::string secrets = ipsecSecretsText();
  auto write = [](const char* path, const std::string& text) {
    host::Status written = host::replaceFile(path, text, 0600, host::ExistingMode::Forced);
    if (written.failed()) console::updateFailed(path, written.error());
    return written.succeeded();
  };
  const bool chapChanged = chap != in_.chapSecrets;
  if (chapChanged && !write(kChapSecretsPath, chap)) {
    console::print("{} 账号没有改变，以下文件未能写入: [{}]\n", errorPrefix, kChapSecretsPath);
    return false;
  }
  if (secrets != in_.ipsecSecrets && !write(kIpsecSecretsPath, secrets)) {
    if (!chapChanged || write(kChapSecretsPath, in_.chapSecrets)) {
      console::print("{} 账号没有改变，以下文件未能写入: [{}]\n", errorPrefix, kIpsecSecretsPath);
    } else {
      console::print("{} 配置未完成，以下文件未能写入: [{}]；{} 已经改变\n", errorPrefix,
                     kIpsecSecretsPath, kChapSecretsPath);
    }
    return false;
  }
  reloaded_ = true;
  if (!in_.ikev2.enabled) return true;
  host::Status reread = reloadIpsecSecrets();
  if (reread.failed()) {
    if (!charonRunning()) {
      console::print("{} strongSwan 没有运行，它启动时会读取新的 {}\n", noticePrefix,
                     kIpsecSecretsPath);
    } else {
      console::print(
          "{} 警告: strongSwan 没有重新读取 {} ({})，IKEv2 登录仍按旧文件检查，"
          "请执行 ipsec rereadsecrets\n",
          noticePrefix, kIpsecSecretsPath, reread.error());
      reloaded_ = false;
    }
  }
  return true;
}

std::string FilesBook::listing() const {
  return usersListing(in_, accounts_, liveSessions(in_, accounts_, std::time(nullptr)));
}

}  // namespace vpn
