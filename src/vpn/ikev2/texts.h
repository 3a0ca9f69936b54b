#pragma once

// What IKEv2 adds to strongSwan's files: a connection beside the IKEv1 L2TP one, for the
// built-in clients of Android, iOS, macOS and Windows (EAP-MSCHAPv2 with the L2TP accounts,
// the server proven by its certificate), and the secrets it needs. No I/O.

#include <string>
#include <string_view>

#include "vpn/ikev2/plan.h"
#include "vpn/install_accounts.h"
#include "vpn/install_answers.h"

namespace vpn {

// The IKEv2 clients' addresses: "10.10.20", or the first of 10.10.21, 10.10.22, ... that is
// neither the L2TP nor the PPTP range, so no address is handed out twice.
std::string ikev2Pool(const InstallAnswers& a);

// IKEv2 as this run sets it up: off, or on with ikev2Pool, named `serverName` when the operator
// gave the server's DNS name, else by its address.
Ikev2Plan planIkev2(bool requested, const InstallAnswers& a, const std::string& serverName = "");

// The IKEv2 connection's own lifetimes, not the L2TP connection's rekey=no: the server expires
// (rekeys, or drops when the device is gone) what its devices leave behind, while the devices'
// profiles ask for shorter lifetimes, so that a device rekeys before the server does.
inline constexpr int kIkev2IkeLifetimeMinutes = 8 * 60;
inline constexpr int kIkev2ChildLifetimeMinutes = 60;
// Dead peers are looked for every five minutes, not every 30 s: an idle phone is not woken
// twice a minute, and a gone one is still cleared within minutes.
inline constexpr int kIkev2DpdDelaySeconds = 300;

// The connection, to follow the L2TP one in /etc/ipsec.conf. It overrides what conn %default
// forces on every connection: IKEv1, and proposal lists that end in "!".
std::string ikev2Conn(const Ikev2Plan& plan);

// The lines after the PSK in /etc/ipsec.secrets: the server's key, then one EAP secret for the
// L2TP main account and one for each L2TP batch account, with the names and passwords of
// /etc/ppp/chap-secrets. Nothing for a name that is not an ikev2Identity.
std::string ikev2Secrets(const InstallAnswers& a, const BatchSecrets& batch);

// Whether a name can stand in ipsec.secrets as one identity that means what it says: charon
// splits identities at white space, takes quotes without escapes, reads "%any" as anyone and
// "a=b" as a distinguished name. Letters, digits and . _ @ + - are safe; any other name gets
// no IKEv2 secret.
bool ikev2Identity(std::string_view name);

}  // namespace vpn
