#pragma once

// An export as whoever holds one can remake it: unpacked by GNU tar, its files changed, the
// manifest's SHA-256 lines made to match again, packed by GNU tar. The manifest's hashes sit in
// the same archive, so they prove nothing against such a file.

#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "host/files.h"
#include "host/process.h"
#include "host/sha256.h"
#include "host/temp_file.h"
#include "host/text.h"
#include "vpn/move/move_file.h"

namespace vpn {

using ExportFiles = std::map<std::string, std::string>;  // by name in the archive

inline std::string forgedExport(const std::string& archive,
                                const std::function<void(ExportFiles&)>& edit) {
  auto dir = host::TempDir::create("/tmp/forged-export-XXXXXX");
  EXPECT_FALSE(dir.failed());
  const std::string d = dir->path();
  EXPECT_FALSE(host::writeFile(d + "/in.tar", archive, 0600).failed());
  auto tar = [&](std::vector<std::string> args) {
    host::ProcessResult r = host::runProcess({"tar", std::move(args), host::Output::Capture, {}, {}});
    EXPECT_TRUE(r.succeeded()) << r.captured;
    return r.captured;
  };
  ExportFiles files;
  EXPECT_FALSE(host::makeDirs(d + "/in", 0700).failed());
  tar({"-xf", d + "/in.tar", "-C", d + "/in"});
  const std::string listing = tar({"--list", "--file", d + "/in.tar"});
  for (std::string_view name : host::lines(listing)) {
    files[std::string(name)] = host::readFile(d + "/in/" + std::string(name)).valueOr("");
  }
  edit(files);
  const std::string manifestName(move::kManifestName);
  std::string manifest;
  const std::string before = files[manifestName];
  for (std::string_view line : host::lines(before)) {
    if (!line.starts_with("file ")) manifest += std::string(line) + "\n";
  }
  std::vector<std::string> args = {"-cf", d + "/out.tar", "-C", d + "/out", manifestName};
  for (const auto& [name, bytes] : files) {
    const std::string path = d + "/out/" + name;
    EXPECT_FALSE(host::makeDirs(path.substr(0, path.rfind('/')), 0700).failed());
    EXPECT_FALSE(host::writeFile(path, bytes, 0600).failed());
    if (name == manifestName) continue;
    manifest += "file " + name + " " + host::sha256Hex(bytes) + "\n";
    args.push_back(name);
  }
  EXPECT_FALSE(host::writeFile(d + "/out/" + manifestName, manifest, 0600).failed());
  tar(args);
  return host::readFile(d + "/out.tar").valueOr("");
}

}  // namespace vpn
