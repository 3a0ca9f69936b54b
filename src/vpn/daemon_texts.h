#pragma once

#include <string>

#include "vpn/install_accounts.h"
#include "vpn/install_answers.h"

namespace vpn {

// The complete text of each daemon file, built from the answers. No I/O.
std::string ipsecConf(const InstallAnswers& a);        // /etc/ipsec.conf
std::string ipsecSecrets(const InstallAnswers& a);     // /etc/ipsec.secrets
std::string xl2tpdConf(const InstallAnswers& a);       // /etc/xl2tpd/xl2tpd.conf
std::string optionsXl2tpd();                           // /etc/ppp/options.xl2tpd
std::string pptpdConf(const InstallAnswers& a);        // /etc/pptpd.conf
std::string pptpdOptions();                            // /etc/ppp/pptpd-options
// /etc/ppp/ip-pre-up.d/vpn-one-device: a new login of an L2TP/PPTP account ends the session
// that holds the account's address.
std::string oneDeviceHook(const InstallAnswers& a);
std::string buildChapSecrets(const InstallAnswers& a,  // /etc/ppp/chap-secrets
                             const BatchSecrets& batch);

}  // namespace vpn
