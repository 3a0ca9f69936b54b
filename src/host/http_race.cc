#include "host/http_race.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "host/curl_setup.h"

namespace host {
namespace {

// An echo answer is a few dozen bytes; anything far longer is not one and is not kept whole.
constexpr size_t kBodyLimit = 64 * 1024;

struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using Multi = std::unique_ptr<CURLM, MultiCleanup>;

// An easy handle must leave its multi handle before it is cleaned up.
struct EasyCleanup {
  CURLM* multi = nullptr;
  void operator()(CURL* easy) const {
    if (multi) curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
  }
};

struct Transfer {
  std::unique_ptr<CURL, EasyCleanup> easy;
  std::string body;
};

size_t appendBody(char* data, size_t size, size_t count, void* userdata) {
  auto* body = static_cast<std::string*>(userdata);
  size_t bytes = size * count;
  if (body->size() + bytes > kBodyLimit) return 0;  // aborts this transfer
  body->append(data, bytes);
  return bytes;
}

const std::string& userAgent() {
  static const std::string agent =
      std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
  return agent;
}

bool start(CURLM* multi, Transfer& t, const std::string& url, IpVersion version) {
  CURL* easy = curl_easy_init();
  if (!easy) return false;
  t.easy = std::unique_ptr<CURL, EasyCleanup>(easy, EasyCleanup{});
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  setCommonOptions(easy);
  // Some echo services answer a browser with a page and a command-line client with the bare
  // address.
  curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent().c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t.body);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
  if (version == IpVersion::V4) curl_easy_setopt(easy, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return false;
  t.easy.get_deleter().multi = multi;
  return true;
}

// A transfer that got a response counts even when reading its body failed; one that never got
// that far (name lookup, connection, protocol) has nothing to judge.
bool gotResponse(CURL* easy, CURLcode result) {
  if (result == CURLE_OK) return true;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status != 0;
}

// "no usable answer from 3 endpoints", and what more is known after it.
Result<std::string> noAnswer(size_t endpoints, const std::string& more = "") {
  return Result<std::string>::failure("no usable answer from " + std::to_string(endpoints) +
                                      (endpoints == 1 ? " endpoint" : " endpoints") + more);
}

}  // namespace

// One thread drives all requests through curl's multi interface; the first usable answer and
// the shared deadline end the race for everyone, as separate request tasks would.
Result<std::string> firstUsableBody(const std::vector<std::string>& urls,
                                    std::chrono::milliseconds deadline,
                                    const std::function<bool(std::string_view)>& usable,
                                    IpVersion version) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + deadline;
  initCurlOnce();
  Multi multi(curl_multi_init());
  if (!multi) return noAnswer(urls.size(), ": cannot set up the transfers");
  // Declared after `multi`, so every easy handle is removed and cleaned up before it goes.
  std::vector<Transfer> transfers(urls.size());
  for (size_t i = 0; i < urls.size(); ++i) {
    if (!start(multi.get(), transfers[i], urls[i], version)) transfers[i].easy.reset();
  }

  for (;;) {
    int running = 0;
    if (CURLMcode rc = curl_multi_perform(multi.get(), &running); rc != CURLM_OK) {
      return noAnswer(urls.size(), std::string(": ") + curl_multi_strerror(rc));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      if (gotResponse(msg->easy_handle, msg->data.result) && usable(t->body)) {
        return std::move(t->body);
      }
    }
    // curl_multi_poll would sleep out its whole timeout with nothing left to wait for.
    if (running == 0) return noAnswer(urls.size());
    const Clock::time_point now = Clock::now();
    if (now >= end) {
      return noAnswer(urls.size(), " within " + std::to_string(deadline.count()) + " ms");
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
    int timeoutMs = static_cast<int>(std::min<decltype(left)>(left, 1000));
    if (CURLMcode rc = curl_multi_poll(multi.get(), nullptr, 0, timeoutMs, nullptr);
        rc != CURLM_OK) {
      return noAnswer(urls.size(), std::string(": ") + curl_multi_strerror(rc));
    }
  }
}

}  // namespace host
