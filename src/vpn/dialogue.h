#pragma once

#include "vpn/ikev2/files.h"
#include "vpn/install_answers.h"

namespace vpn {

// Looks up the public address, then asks the nine questions. Random defaults are drawn
// just before their question, so the prompt shows exactly what Enter accepts.
InstallAnswers askInstallAnswers();
// The answers given, with this server's public address looked up as the dialogue would.
InstallAnswers givenAnswers(InstallAnswers answers);

// The answers as the operator will need them, then the line announcing the file writes.
void printAnswerSummary(const InstallAnswers& answers);

// The closing block with the address and the credentials clients need; on the hub, where the
// batch accounts are only hashes in the store, how to give one a password.
void printCompletionInfo(const InstallAnswers& answers, bool hub);
// The closing block of a member of a fleet, whose people the hub at `hub` manages.
void printMemberCompletionInfo(const InstallAnswers& answers, std::string_view hub);

// After the closing block: what IKEv2 users type and the files that set up their devices. A
// member of a fleet has no accounts of its own.
void printIkev2Info(const InstallAnswers& answers, const Ikev2Plan& plan,
                    Ikev2Certificates certificates, bool member = false);

}  // namespace vpn
