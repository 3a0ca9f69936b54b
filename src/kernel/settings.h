#pragma once

// Every outside address the kernel swap contacts, in one place.

#include <array>
#include <chrono>
#include <string_view>

namespace kernel {

// Where the mirror-switch script comes from and the digest the fetched file must have.
struct ScriptSource {
  std::string_view url;
  std::string_view sha256;
};

struct MirrorScriptSources {
  ScriptSource cn;  // reachable from mainland China
  ScriptSource other;
};

// Pinned to one commit of LinuxMirrors (ChangeMirrors.sh, 342,702 bytes), so the file
// behind each URL can never drift away from its digest.
inline constexpr MirrorScriptSources mirrorScriptSource{
    .cn = {"https://gitee.com/SuperManito/LinuxMirrors/raw/"
           "6b9838c3879b6129e605ea5b765ee1502d237adc/ChangeMirrors.sh",
           "0d0005ee528510e5d517fa707ea9bc4a0ea4269ff9b5615264bd42e69ee50913"},
    .other = {"https://raw.githubusercontent.com/SuperManito/LinuxMirrors/"
              "6b9838c3879b6129e605ea5b765ee1502d237adc/ChangeMirrors.sh",
              "0d0005ee528510e5d517fa707ea9bc4a0ea4269ff9b5615264bd42e69ee50913"},
};

inline constexpr std::string_view cnMirrorHost = "mirrors.aliyun.com";

// Two sites of one CDN, so one site being down does not decide the region.
inline constexpr std::array<std::string_view, 2> regionTraceEndpoints = {
    "https://www.cloudflare.com/cdn-cgi/trace",
    "https://one.one.one.one/cdn-cgi/trace",
};

inline constexpr std::chrono::milliseconds kTraceLimit = std::chrono::seconds(5);

}  // namespace kernel
