/*
 * Composes the settings with which pppd's radius plugin and charon's eap-radius ask the fleet's
 * RADIUS servers. Both start from one RadiusLogins, whose servers() fixes the order: the pppd text
 * lists the servers in that order, and the charon text turns it into preferences. The pppd side is
 * split over several texts that refer to each other by file name: the options name the
 * configuration, which names the servers file and the dictionary. The same secret is written for
 * each server, so the servers have to agree on it. How long a daemon waits depends on whether
 * there is a second server to ask.
 */
#include "vpn/fleet/login_texts.h"

#include <fmt/format.h>

#include "vpn/fleet/settings.h"

namespace vpn::fleet {

// `address` comes first, and callers rely on that: the first entry is asked first by pppd and
// becomes the hub's section in charon's settings. The list is never empty, even when `others` is.
std::vector<std::string> RadiusLogins::servers() const {
  std::vector<std::string> all = {address};
  all.insert(all.end(), others.begin(), others.end());
  return all;
}

// A lone server gets 3 sends of 5 s, about 15 s before the login fails. With others, each silent
// server costs 2 sends of 3 s, about 6 s, so a login that falls through to the second server is
// answered while the client still waits.
RadiusPatience pppPatience(const RadiusLogins& r) {
  // pppd's plugin sends to each server `sends` times in all, from the first at every login.
  return r.others.empty() ? RadiusPatience{5, 3} : RadiusPatience{3, 2};
}

// Used for the file that is written and for the option line that names it, so the two cannot drift
// apart.
std::string pppRadiusConfName(std::string_view nas) {
  return fmt::format("radiusclient-{}.conf", nas);
}

std::string pppRadiusConf(const RadiusLogins& r, std::string_view dir, std::string_view nas) {
  // Several servers go on one line: the plugin keeps only the last of several lines.
  std::string auth, acct;
  // Both lists are built in one pass and so keep the same order; for servers A and B they read
  // "A:port,B:port", with no comma before the first.
  for (const std::string& s : r.servers()) {
    auth += fmt::format("{}{}:{}", auth.empty() ? "" : ",", s, kPppAuthPort);
    acct += fmt::format("{}{}:{}", acct.empty() ? "" : ",", s, kPppAcctPort);
  }
  // The four files under `dir` named below (issue, servers, dictionary, port-id-map) are those
  // that writeLoginFiles creates, so a file renamed in one place must be renamed in the other.
  // seqfile lies in /run and starts afresh at boot.
  const RadiusPatience p = pppPatience(r);
  // The plugin refuses to start without every one of these, timeouts and retries above 0.
  return fmt::format(
      "auth_order radius\n"
      "login_tries 4\n"
      "login_timeout 60\n"
      "nologin /etc/nologin\n"
      "issue {0}/issue\n"
      "authserver {1}\n"
      "acctserver {2}\n"
      "servers {0}/servers\n"
      "dictionary {0}/dictionary\n"
      "login_radius /usr/sbin/login.radius\n"
      "seqfile /run/pppd-radius.seq\n"
      "mapfile {0}/port-id-map\n"
      "default_realm\n"
      "radius_timeout {4}\n"
      "radius_retries {5}\n"
      "login_local /bin/login\n"
      "nas_identifier {3}\n",
      dir, auth, acct, nas, p.timeoutSeconds, p.sends);
}

// The plugin looks a server's secret up here by its address, so each server named in authserver
// and acctserver needs a line, in the same spelling. Both texts take their names from servers().
std::string pppRadiusServers(const RadiusLogins& r) {
  std::string out;
  for (const std::string& s : r.servers()) out += s + "\t" + r.secret + "\n";
  return out;
}

// The VENDOR line has to precede the attributes that end in "Microsoft", as the plugin resolves
// the vendor while it reads. Vendor attributes have their own number space, so MS-CHAP-Response
// may be 1 beside User-Name. The octet counters are 32 bits wide and the Gigawords attributes
// count their wraps: 5 GiB is 1 gigaword and 1073741824 octets.
std::string pppRadiusDictionary() {
  // Debian 12's plugin knows the types string, integer, ipaddr and date only.
  return "ATTRIBUTE\tUser-Name\t\t1\tstring\n"
         "ATTRIBUTE\tUser-Password\t\t2\tstring\n"
         "ATTRIBUTE\tCHAP-Password\t\t3\tstring\n"
         "ATTRIBUTE\tNAS-IP-Address\t\t4\tipaddr\n"
         "ATTRIBUTE\tNAS-Port\t\t5\tinteger\n"
         "ATTRIBUTE\tService-Type\t\t6\tinteger\n"
         "ATTRIBUTE\tFramed-Protocol\t\t7\tinteger\n"
         "ATTRIBUTE\tFramed-IP-Address\t8\tipaddr\n"
         "ATTRIBUTE\tFramed-IP-Netmask\t9\tipaddr\n"
         "ATTRIBUTE\tFramed-Routing\t\t10\tinteger\n"
         "ATTRIBUTE\tFilter-Id\t\t11\tstring\n"
         "ATTRIBUTE\tFramed-MTU\t\t12\tinteger\n"
         "ATTRIBUTE\tFramed-Compression\t13\tinteger\n"
         "ATTRIBUTE\tReply-Message\t\t18\tstring\n"
         "ATTRIBUTE\tFramed-Route\t\t22\tstring\n"
         "ATTRIBUTE\tState\t\t\t24\tstring\n"
         "ATTRIBUTE\tClass\t\t\t25\tstring\n"
         "ATTRIBUTE\tSession-Timeout\t\t27\tinteger\n"
         "ATTRIBUTE\tIdle-Timeout\t\t28\tinteger\n"
         "ATTRIBUTE\tCalled-Station-Id\t30\tstring\n"
         "ATTRIBUTE\tCalling-Station-Id\t31\tstring\n"
         "ATTRIBUTE\tNAS-Identifier\t\t32\tstring\n"
         "ATTRIBUTE\tAcct-Status-Type\t40\tinteger\n"
         "ATTRIBUTE\tAcct-Delay-Time\t\t41\tinteger\n"
         "ATTRIBUTE\tAcct-Input-Octets\t42\tinteger\n"
         "ATTRIBUTE\tAcct-Output-Octets\t43\tinteger\n"
         "ATTRIBUTE\tAcct-Session-Id\t\t44\tstring\n"
         "ATTRIBUTE\tAcct-Authentic\t\t45\tinteger\n"
         "ATTRIBUTE\tAcct-Session-Time\t46\tinteger\n"
         "ATTRIBUTE\tAcct-Input-Packets\t47\tinteger\n"
         "ATTRIBUTE\tAcct-Output-Packets\t48\tinteger\n"
         "ATTRIBUTE\tAcct-Terminate-Cause\t49\tinteger\n"
         "ATTRIBUTE\tAcct-Multi-Session-Id\t50\tstring\n"
         "ATTRIBUTE\tAcct-Link-Count\t\t51\tinteger\n"
         "ATTRIBUTE\tAcct-Input-Gigawords\t52\tinteger\n"
         "ATTRIBUTE\tAcct-Output-Gigawords\t53\tinteger\n"
         "ATTRIBUTE\tEvent-Timestamp\t\t55\tdate\n"
         "ATTRIBUTE\tCHAP-Challenge\t\t60\tstring\n"
         "ATTRIBUTE\tNAS-Port-Type\t\t61\tinteger\n"
         "ATTRIBUTE\tPort-Limit\t\t62\tinteger\n"
         "ATTRIBUTE\tConnect-Info\t\t77\tstring\n"
         "ATTRIBUTE\tMessage-Authenticator\t80\tstring\n"
         "ATTRIBUTE\tAcct-Interim-Interval\t85\tinteger\n"
         "ATTRIBUTE\tNAS-Port-Id\t\t87\tstring\n"
         "ATTRIBUTE\tFramed-Pool\t\t88\tstring\n"
         "VALUE\tService-Type\t\tFramed-User\t2\n"
         "VALUE\tFramed-Protocol\t\tPPP\t\t1\n"
         "VALUE\tAcct-Status-Type\tStart\t\t1\n"
         "VALUE\tAcct-Status-Type\tStop\t\t2\n"
         "VALUE\tAcct-Status-Type\tAlive\t\t3\n"
         "VALUE\tAcct-Authentic\t\tRADIUS\t\t1\n"
         "VALUE\tNAS-Port-Type\t\tAsync\t\t0\n"
         "VALUE\tNAS-Port-Type\t\tSync\t\t1\n"
         "VALUE\tNAS-Port-Type\t\tVirtual\t\t5\n"
         "VENDOR\tMicrosoft\t311\n"
         "ATTRIBUTE\tMS-CHAP-Response\t1\tstring\tMicrosoft\n"
         "ATTRIBUTE\tMS-CHAP-Error\t\t2\tstring\tMicrosoft\n"
         "ATTRIBUTE\tMS-MPPE-Encryption-Policy\t7\tinteger\tMicrosoft\n"
         "ATTRIBUTE\tMS-MPPE-Encryption-Types\t8\tinteger\tMicrosoft\n"
         "ATTRIBUTE\tMS-CHAP-Challenge\t11\tstring\tMicrosoft\n"
         "ATTRIBUTE\tMS-CHAP-MPPE-Keys\t12\tstring\tMicrosoft\n"
         "ATTRIBUTE\tMS-MPPE-Send-Key\t16\tstring\tMicrosoft\n"
         "ATTRIBUTE\tMS-MPPE-Recv-Key\t17\tstring\tMicrosoft\n"
         "ATTRIBUTE\tMS-CHAP2-Response\t25\tstring\tMicrosoft\n"
         "ATTRIBUTE\tMS-CHAP2-Success\t26\tstring\tMicrosoft\n"
         "ATTRIBUTE\tMS-Primary-DNS-Server\t28\tipaddr\tMicrosoft\n"
         "ATTRIBUTE\tMS-Secondary-DNS-Server\t29\tipaddr\tMicrosoft\n";
}

// The plugin line must stay first: radius-config-file is an option that radius.so itself adds, and
// pppd rejects it as unknown before the plugin is loaded.
std::string pppRadiusOptions(std::string_view dir, std::string_view nas) {
  return fmt::format("plugin radius.so\nradius-config-file {}/{}\n", dir, pppRadiusConfName(nas));
}

// Built from the inside out: listener, server sections and patience are formatted first and then
// passed as arguments to the outer text. Doubled braces are fmt's escape and come out single, and
// text passed as an argument is not scanned again, so a brace in a secret does no harm to the
// formatting.
std::string charonRadiusConf(const RadiusLogins& r, const std::optional<DisconnectListener>& dae) {
  const std::string listener = dae ? fmt::format(
                                         "            dae {{\n"
                                         "                enable = yes\n"
                                         "                listen = {}\n"
                                         "                port = {}\n"
                                         "                secret = {}\n"
                                         "            }}\n",
                                         dae->address, kDisconnectPort, dae->secret)
                                   : std::string();
  // One section per server, the hub's preferred; charon marks a server that timed out
  // unreachable and asks the next (one EAP exchange stays with one server: that login fails,
  // the device's next goes to the other). With another server to ask, it waits less long.
  std::string servers;
  const std::vector<std::string> all = r.servers();
  // The index gives each section a distinct name and a falling preference: with two servers the
  // hub gets 2 and the standby 1. A lone server gets no preference line, and as {5} brings its own
  // newline, no blank line is left in its place.
  for (size_t i = 0; i < all.size(); ++i) {
    servers += fmt::format(
        "                {0} {{\n"
        "                    address = {1}\n"
        "                    secret = {2}\n"
        "                    auth_port = {3}\n"
        "                    acct_port = {4}\n"
        "{5}"
        "                }}\n",
        i == 0 ? std::string(kHubHostName) : fmt::format("{}-{}", kStandbyHostName, i), all[i],
        r.secret, kEapAuthPort, kEapAcctPort,
        all.size() == 1 ? std::string()
                        : fmt::format("                    preference = {}\n", all.size() - i));
  }
  // Left out for a lone server, so that charon's own, default retransmission applies.
  const std::string patience = all.size() == 1 ? std::string()
                                               : "            retransmit_tries = 2\n"
                                                 "            retransmit_timeout = 2.0\n";
  // Live sessions must not end because accounting cannot reach the hub for a while. The
  // client's station is its address alone, as pppd reports it: the store would keep "[4500]"
  // escaped.
  return fmt::format(
      "charon {{\n"
      "    plugins {{\n"
      "        eap-radius {{\n"
      "            load = yes\n"
      "            nas_identifier = {0}\n"
      "            accounting = yes\n"
      "            accounting_close_on_timeout = no\n"
      "            station_id_with_port = no\n"
      "{3}"
      "            servers {{\n"
      "{1}"
      "            }}\n"
      "{2}"
      "        }}\n"
      "    }}\n"
      "}}\n",
      kIkev2Nas, servers, listener, patience);
}

}  // namespace vpn::fleet
