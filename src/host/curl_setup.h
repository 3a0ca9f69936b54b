#pragma once

#include <curl/curl.h>

namespace host {

// curl_global_init once per process, whichever of our libcurl users comes first.
void initCurlOnce();

// What every request of this program shares: plain HTTP and HTTPS only (redirects included,
// at most ten, followed), no signals, the distribution's CA bundle, and no waiting for a
// stuck name lookup once the request is over.
void setCommonOptions(CURL* easy);

}  // namespace host
