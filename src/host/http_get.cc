#include "host/http_get.h"

#include <curl/curl.h>

#include <memory>

#include "host/curl_setup.h"

namespace host {
namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

size_t appendBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

}  // namespace

Result<std::string> httpGet(const std::string& url, std::chrono::milliseconds limit) {
  initCurlOnce();
  // Declared before the handle, which may write to it until it is cleaned up.
  char detail[CURL_ERROR_SIZE] = "";
  Easy curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Result<std::string>::failure("GET " + url + ": cannot set up a transfer");

  std::string body;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  setCommonOptions(h);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);

  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) return body;
  // A status line means the server did reply; only the body was cut short.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 0) return body;
  return Result<std::string>::failure("GET " + url + ": " +
                                      (detail[0] ? detail : curl_easy_strerror(rc)));
}

}  // namespace host
