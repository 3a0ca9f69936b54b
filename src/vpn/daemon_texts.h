#pragma once

#include <string>

#include "vpn/client_dns.h"
#include "vpn/install_answers.h"

namespace vpn {

// The complete text of each daemon file, built from the answers. No I/O.
std::string ipsecConf(const InstallAnswers& a);    // /etc/ipsec.conf
std::string xl2tpdConf(const InstallAnswers& a);   // /etc/xl2tpd/xl2tpd.conf
std::string optionsXl2tpd(const DnsServers& dns);  // /etc/ppp/options.xl2tpd
std::string pptpdConf(const InstallAnswers& a);    // /etc/pptpd.conf
std::string pptpdOptions(const DnsServers& dns);   // /etc/ppp/pptpd-options

}  // namespace vpn
