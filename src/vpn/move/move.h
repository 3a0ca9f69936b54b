#pragma once

// Moving to a new server: -export writes one file with what the new server needs to serve the
// same people, -import installs the new server from it.

#include <string>

#include "console/config_writes.h"
#include "vpn/fleet/place.h"
#include "vpn/install_answers.h"
#include "vpn/move/move_file.h"

namespace vpn::move {

// -export FILE: the installation's answers and choices, both account files as they are, the
// IKEv2 certificates with the server's key, into FILE (0600, replaced whole). Says on the
// console that the file holds secrets.
int exportServer(const std::string& path, const fleet::Place& here);

// The file -import names, read whole and checked (a tar archive, the manifest of a version
// this program knows, every file it names there with its SHA-256); ends the process saying
// what is wrong before anything changes.
MoveFile readMoveFile(const std::string& path);

// Ends the process before anything changes when the import would lose people: this server's
// files hold accounts (other than the file's own), or it is in a fleet.
void checkCanImport(const MoveFile& m, const fleet::Place& here);

// The files as the old server had them, in place for the installation that follows (which
// keeps what it finds): both account files, the IKEv2 certificates and key, and an empty
// folder for each person who had one, which the installation fills. Failures are recorded in
// `writes`.
void restoreFiles(const MoveFile& m, console::ConfigWrites& writes);

// The dialogue's answers as the old server had them: the main accounts' passwords and the PSK
// from its files. The address is the new server's own, looked up by the installation.
InstallAnswers importedAnswers(const MoveFile& m);

}  // namespace vpn::move
