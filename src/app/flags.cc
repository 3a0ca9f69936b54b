#include "app/flags.h"

#include <optional>

#include <fmt/format.h>

#include "host/text.h"
#include "vpn/client_dns.h"
#include "vpn/fleet/store_setting.h"

namespace app {
namespace {

struct FlagDef {
  std::string_view name;
  std::string_view usage;
  bool Flags::*on = nullptr;                           // a switch
  std::optional<std::string> Flags::*value = nullptr;  // a flag that takes a value
  std::string_view valueName = "NAME";                 // what the listing calls it
  bool internal = false;  // another program's entry, not the operator's: not listed
};

// In name order, as the listing shows them.
constexpr FlagDef kFlags[] = {
    {"addserver",
     "在集群中心上添加成员服务器 NAME: 生成它的加入文件 (含密钥)，在新服务器上用 -join 使用", nullptr,
     &Flags::addserver},
    {"adduser", "添加用户 NAME: L2TP/IPsec (也用于 IKEv2) 和 PPTP 账号，密码各自随机生成", nullptr,
     &Flags::adduser},
    {"allowance",
     "与 -adduser 或 -limit 一起使用: 每月流量额度 SIZE (上传和下载合计，例如 50GB、500MB，"
     "1 GB = 1024 MB；none 取消额度)，用完后本月不能登录，在线会话断开 (需要集群中心)",
     nullptr, &Flags::allowance, "SIZE"},
    {"deluser", "删除用户 NAME 的全部账号，并断开其在线会话", nullptr, &Flags::deluser},
    {"dns",
     "客户端使用的 DNS 服务器 (一个或两个 IPv4 地址，用逗号隔开)，L2TP、PPTP 和 IKEv2 都使用；"
     "不指定时沿用已安装的设置，默认 8.8.8.8,114.114.114.114",
     nullptr, &Flags::dns, "IP[,IP]"},
    // The hub's forced SSH command on a member: it ends the sessions of the person that
    // SSH_ORIGINAL_COMMAND ("end NAME") names, or takes a renewed certificate ("cert").
    {"endsessions", "", &Flags::endsessions, nullptr, "", true},
    // The hub's timer.
    {"enforcelimits", "", &Flags::enforcelimits, nullptr, "", true},
    // Before the hub's FreeRADIUS starts, and at its timer.
    {"fence", "", &Flags::fence, nullptr, "", true},
    {"export",
     "导出本服务器的安装设置、全部账号和 IKEv2 证书到 FILE (0600，含有密钥)，在新服务器上用 -import 使用",
     nullptr, &Flags::exportFile, "FILE"},
    {"hub",
     "安装并把本服务器设为集群的中心: 账号移入 FreeRADIUS 账号库，集群中的每台服务器都由它验证登录",
     &Flags::hub},
    {"ikev2", "同时配置 IKEv2，供 Android、iOS、macOS、Windows 自带的 VPN 客户端使用",
     &Flags::ikev2},
    {"import",
     "用 -export 导出的文件 FILE 安装本服务器 (不再询问): 同样的设置和账号，每个人用原来的密码登录",
     nullptr, &Flags::importFile, "FILE"},
    {"join",
     "安装并用集群中心生成的加入文件 FILE 把本服务器加入集群: 登录由中心验证，链路用 WireGuard",
     nullptr, &Flags::join, "FILE"},
    {"limit", "在集群中心上修改用户 NAME 的限额 (与 -until 或 -allowance 一起使用)，立即生效",
     nullptr, &Flags::limit},
    {"name",
     "服务器的域名 HOST: IKEv2 证书、服务器身份 (leftid) 和客户端配置文件使用这个名字，"
     "换服务器地址后设备不必重新导入 CA (需要 -ikev2)",
     nullptr, &Flags::name, "HOST"},
    {"out", "安装完成后自动配置分流规则", &Flags::out},
    {"passwd", "为用户 NAME 重新生成密码，并断开其在线会话", nullptr, &Flags::passwd},
    {"promote", "在备用中心上运行: 集群中心不能恢复时，把本服务器提升为集群中心", &Flags::promote},
    {"removeserver", "在集群中心上移除成员服务器 NAME: 它的链路和登录请求不再被接受", nullptr,
     &Flags::removeserver},
    // The hub's daily timer.
    {"renewservers", "", &Flags::renewservers, nullptr, "", true},
    {"rm", "卸载服务并清理规则", &Flags::rm},
    {"standby", "与 -addserver 一起使用: 新服务器是集群的备用中心", &Flags::standby},
    {"store",
     "集群中心的账号库: postgresql (本机的 PostgreSQL，默认)、sqlite (只有中心的集群)，"
     "或自己的 PostgreSQL 的 libpq 连接串 (密码放在环境变量 PGPASSWORD 中)",
     nullptr, &Flags::store, "STORE"},
    {"until",
     "与 -adduser 或 -limit 一起使用: 账号的结束时间 DATE (UTC: YYYY-MM-DD 即到这一天结束，"
     "或 YYYY-MM-DDTHH:MM；none 取消)，之后不能登录，在线会话随即断开 (需要集群中心)",
     nullptr, &Flags::until, "DATE"},
    {"users", "列出全部账号和在线会话", &Flags::users},
};

// The flags given, by name, for the rule that a command managing people goes alone.
std::vector<std::string_view> given(const Flags& f) {
  std::vector<std::string_view> names;
  for (const auto& def : kFlags) {
    if ((def.on && f.*(def.on)) || (def.value && f.*(def.value))) names.push_back(def.name);
  }
  return names;
}

// The commands that run alone, instead of the installation.
bool managesPeople(std::string_view name) {
  return name == "adduser" || name == "deluser" || name == "passwd" || name == "users" ||
         name == "addserver" || name == "removeserver" || name == "endsessions" ||
         name == "renewservers" || name == "promote" || name == "fence" ||
         name == "export" || name == "limit" || name == "enforcelimits";
}

std::optional<bool> parseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string usageText(std::string_view program) {
  std::string text = fmt::format("Usage of {}:\n", program);
  for (const auto& f : kFlags) {
    if (f.internal) continue;
    text += fmt::format("  -{}{}\n    \t{}\n", f.name,
                        f.value ? " " + std::string(f.valueName) : "", f.usage);
  }
  return text;
}

FlagParse parseFlags(std::string_view program, const std::vector<std::string>& args) {
  FlagParse result;
  auto malformed = [&](std::string message) {
    result.outcome = FlagParse::Outcome::Malformed;
    result.diagnostics = message + "\n" + usageText(program);
    return result;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the flags
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return malformed("bad flag syntax: " + arg);
    }
    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const FlagDef* def = nullptr;
    for (const auto& f : kFlags) {
      if (f.name == name) def = &f;
    }
    if (!def) {
      if (name == "help" || name == "h") {
        result.outcome = FlagParse::Outcome::Help;
        result.diagnostics = usageText(program);
        return result;
      }
      return malformed(fmt::format("flag provided but not defined: -{}", name));
    }
    if (def->value) {
      // As in Go, the next argument is the value, whatever it looks like.
      if (!value) {
        if (i + 1 == args.size())
          return malformed(fmt::format("flag needs an argument: -{}", name));
        value = args[++i];
      }
      result.flags.*(def->value) = std::string(*value);
      continue;
    }
    bool on = true;
    if (value) {
      auto parsed = parseBool(*value);
      if (!parsed) {
        return malformed(
            fmt::format("invalid boolean value {} for -{}: parse error", quoted(*value), name));
      }
      on = *parsed;
    }
    result.flags.*(def->on) = on;
  }
  if (result.flags.name) {
    if (!host::isDnsName(*result.flags.name)) {
      return malformed(fmt::format("invalid value {} for flag -name: not a DNS name",
                                   quoted(*result.flags.name)));
    }
    if (!result.flags.ikev2 && !result.flags.rm) {
      return malformed("flag -name needs -ikev2");
    }
  }
  if (result.flags.dns) {
    auto servers = vpn::parseDnsServers(*result.flags.dns);
    if (!servers) {
      return malformed(fmt::format("invalid value {} for flag -dns: not one or two IPv4 addresses",
                                   quoted(*result.flags.dns)));
    }
    result.flags.dnsServers = std::move(*servers);
  }
  if (result.flags.store) {
    if (auto checked = vpn::fleet::storeFromFlag(*result.flags.store, ""); checked.failed()) {
      return malformed(fmt::format("invalid value {} for flag -store: {}",
                                   quoted(*result.flags.store), checked.error()));
    }
    if (result.flags.join) return malformed("flag -store cannot be used with -join");
  }
  if (result.flags.join && result.flags.hub) {
    return malformed("flag -join cannot be used with -hub");
  }
  // The file holds the installation's choices.
  if (result.flags.importFile) {
    for (std::string_view other : given(result.flags)) {
      if (other != "import" && !managesPeople(other)) {
        return malformed(fmt::format("flag -import cannot be used with -{}", other));
      }
    }
  }
  if (result.flags.standby && !result.flags.addserver) {
    return malformed("flag -standby needs -addserver");
  }
  if (result.flags.until) {
    auto end = vpn::fleet::parseEnd(*result.flags.until);
    if (end.failed()) {
      return malformed(fmt::format("invalid value {} for flag -until: {}",
                                   quoted(*result.flags.until), end.error()));
    }
    result.flags.limits.end = *end;
  }
  if (result.flags.allowance) {
    auto allowance = vpn::fleet::parseAllowance(*result.flags.allowance);
    if (allowance.failed()) {
      return malformed(fmt::format("invalid value {} for flag -allowance: {}",
                                   quoted(*result.flags.allowance), allowance.error()));
    }
    result.flags.limits.allowance = *allowance;
  }
  for (std::string_view limit : {"until", "allowance"}) {
    const bool present = limit == "until" ? result.flags.until.has_value()
                                        : result.flags.allowance.has_value();
    if (present && !result.flags.adduser && !result.flags.limit) {
      return malformed(fmt::format("flag -{} needs -adduser or -limit", limit));
    }
  }
  if (result.flags.limit && result.flags.limits.empty()) {
    return malformed("flag -limit needs -until or -allowance");
  }
  // What a command takes with it.
  std::vector<std::string_view> names;
  for (std::string_view n : given(result.flags)) {
    if (n != "standby" && n != "until" && n != "allowance") names.push_back(n);
  }
  for (std::string_view command : names) {
    if (!managesPeople(command) || names.size() == 1) continue;
    std::string_view other = names.front() == command ? names[1] : names.front();
    return malformed(fmt::format("flag -{} cannot be used with -{}", command, other));
  }
  return result;
}

}  // namespace app
