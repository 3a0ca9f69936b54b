#pragma once

// The daily renewal of the members' IKEv2 certificates, both ends. A member's certificate lasts
// kIkev2MemberDays: the hub's timer issues each member a new one every day and hands it over
// the link with the hub's forced SSH command, and the member checks it and has charon serve it
// without dropping a session. A removed member is no longer renewed, so the certificate it (or
// whoever holds its join file) keeps is refused by every device within that many days.

#include "console/config_writes.h"
#include "vpn/fleet/place.h"

namespace vpn::fleet {

// On the hub: the program kept where the timer names it, and the timer that runs
// renewMemberCertificates every day. Failures are recorded in `writes`.
void setUpRenewal(console::ConfigWrites& writes);

// -renewservers, on the hub (the timer's command): a new certificate for every member with
// IKEv2, sent to it. 1 when one could not be made or sent, each said on the console.
int renewMemberCertificates();

// On a member, the hub's "cert" request: the certificate on standard input, checked against
// the CA and name the member joined with, put in place (and in the kept join file, for the
// next installation run) and served by charon from now on. 1, saying why, when it is refused
// or cannot be put in place; nothing is changed then.
int installRenewedCertificate(const Place& here);

}  // namespace vpn::fleet
