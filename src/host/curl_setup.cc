#include "host/curl_setup.h"

#include <mutex>

#include "host/ca_bundle.h"

namespace host {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void setCommonOptions(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // The protocol lists as strings arrived in libcurl 7.85 and the bit masks are deprecated
  // since; RHEL 9 and its rebuilds still ship 7.76.
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS,
                   static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // Without a bundle of the distribution's, libcurl's own default is what is left to try.
  if (auto ca = caBundlePath(); ca.succeeded()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca->c_str());
  }
  // A name lookup stuck in the resolver must not hold the caller past the request's limit:
  // without this, ending the request waits for the resolver thread to give up (10 s with
  // glibc's defaults). The thread is left to finish on its own, owning nothing of ours.
  // libcurl before 7.87 has no such option and still waits.
#if LIBCURL_VERSION_NUM >= 0x075700
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
}

}  // namespace host
