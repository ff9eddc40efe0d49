#include "runtime/host/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "runtime/host/shared_library.h"
#include "runtime/interrupt.h"

#ifndef KIV_CURL_SONAME
#define KIV_CURL_SONAME "libcurl.so.4"
#endif

namespace kiv::io {

namespace {

constexpr long kMaxRedirects = 20;

// The functions of libcurl used here, bound at the first request (start-up
// does not load the library and the many it depends on).
struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) setopt;
  decltype(&curl_easy_perform) perform;
  decltype(&curl_easy_getinfo) getinfo;
  decltype(&curl_easy_cleanup) cleanup;
  decltype(&curl_easy_strerror) strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// Null when the library or one of its functions cannot be had: every
// request then fails as an unreachable host does.
const Curl* curl_library() {
  static const Curl* const library = []() -> const Curl* {
    static Curl c;
    void* lib = shared_library::open(KIV_CURL_SONAME);
    if (!lib) return nullptr;
    using shared_library::bind;
    bool ok = bind(lib, "curl_global_init", &c.global_init) && bind(lib, "curl_easy_init", &c.easy_init) &&
              bind(lib, "curl_easy_setopt", &c.setopt) && bind(lib, "curl_easy_perform", &c.perform) &&
              bind(lib, "curl_easy_getinfo", &c.getinfo) && bind(lib, "curl_easy_cleanup", &c.cleanup) &&
              bind(lib, "curl_easy_strerror", &c.strerror) &&
              bind(lib, "curl_slist_append", &c.slist_append) &&
              bind(lib, "curl_slist_free_all", &c.slist_free_all);
    if (!ok) return nullptr;
    c.global_init(CURL_GLOBAL_DEFAULT);
    return &c;
  }();
  return library;
}

// Used only once curl_library has answered, so the library is there.
struct EasyDeleter {
  void operator()(CURL* c) const { curl_library()->cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_library()->slist_free_all(l); }
};

// What the callbacks fill in and what they saw. They run inside libcurl's C
// frames, so they throw nothing: a failure is noted here and the transfer
// stopped by answering fewer bytes than were offered.
struct Transfer {
  HttpReply* reply;
  uint64_t max_body;
  uint64_t header_bytes = 0;
  bool body_too_large = false;
  bool headers_too_large = false;
  bool no_memory = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string& body = t->reply->body;
  size_t n = size * count;
  if (n > t->max_body - body.size()) {
    t->body_too_large = true;
    return 0;
  }
  try {
    // Grown by doubling but never past the cap, so a body near the cap
    // does not claim twice its size.
    if (body.size() + n > body.capacity())
      body.reserve(static_cast<size_t>(std::min<uint64_t>(std::max(body.size() + n, 2 * body.capacity()), t->max_body)));
    body.append(data, n);
  } catch (...) {
    t->no_memory = true;
    return 0;
  }
  return n;
}

// Header lines arrive one per call, those of every reply on the way through
// redirects: a status line starts the headers of the next reply afresh.
size_t append_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string& text = t->reply->header_text;
  size_t n = size * count;
  if (n > kMaxHeaderBytes - t->header_bytes) {
    t->headers_too_large = true;
    return 0;
  }
  t->header_bytes += n;
  std::string_view line(data, n);
  try {
    if (line.substr(0, 5) == "HTTP/") text.clear();
    text.append(line);
  } catch (...) {
    t->no_memory = true;
    return 0;
  }
  return n;
}

// libcurl calls this between its waits (at least once a second, and when a
// wait ends on a signal): an interrupt stops the transfer.
int check_interrupt(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return interrupt::pending() ? 1 : 0; }

bool same_name_q(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

bool blank_q(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank_q(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank_q(s.back())) s.remove_suffix(1);
  return s;
}

HttpResult failed(HttpFailure failure, std::string reason) { return {std::nullopt, failure, std::move(reason)}; }

std::string seconds_text(double n) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", n);
  return std::string(text) + (n == 1 ? " second" : " seconds");
}

// Failures of the TLS layer: the connection was made but cannot carry the
// request.
bool tls_failure_q(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// The failure of a transfer that libcurl ended with code, in words.
HttpResult classify(const Curl* api, CURL* c, CURLcode code, const Transfer& t, const HttpLimits& limits,
                    const char* message) {
  if (t.no_memory) return failed(HttpFailure::kNoMemory, "out of memory");
  if (t.body_too_large || code == CURLE_FILESIZE_EXCEEDED)
    return failed(HttpFailure::kTransfer, "reply larger than " + std::to_string(limits.max_body) + " bytes");
  if (t.headers_too_large)
    return failed(HttpFailure::kTransfer, "reply headers larger than " + std::to_string(kMaxHeaderBytes) + " bytes");
  std::string text = *message ? message : api->strerror(code);
  curl_off_t connect_time = 0;
  api->getinfo(c, CURLINFO_CONNECT_TIME_T, &connect_time);
  switch (code) {
    case CURLE_COULDNT_CONNECT: {
      long error = 0;
      api->getinfo(c, CURLINFO_OS_ERRNO, &error);
      if (error == ECONNREFUSED) return failed(HttpFailure::kNoConnection, "connection refused");
      if (error) return failed(HttpFailure::kNoConnection, std::strerror(static_cast<int>(error)));
      return failed(HttpFailure::kNoConnection, text);
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      return failed(HttpFailure::kNoConnection, "host not found");
    case CURLE_COULDNT_RESOLVE_PROXY:
      return failed(HttpFailure::kNoConnection, "proxy not found");
    case CURLE_OPERATION_TIMEDOUT: {
      if (connect_time == 0) return failed(HttpFailure::kNoConnection, "timeout");
      curl_off_t total = 0;
      api->getinfo(c, CURLINFO_TOTAL_TIME_T, &total);
      // The stall limit cannot fire before stall_seconds have passed, so a
      // whole-transfer limit no longer than it is the one that fired; else
      // the elapsed time tells (curl's clock may read a little under it).
      bool stall_possible = limits.stall_seconds > 0 && limits.low_speed > 0 &&
                            static_cast<double>(total) >= static_cast<double>(limits.stall_seconds) * 1e6 * 0.95;
      if (limits.max_seconds > 0 &&
          (!stall_possible || limits.max_seconds <= static_cast<double>(limits.stall_seconds) ||
           static_cast<double>(total) >= (limits.max_seconds - 0.05) * 1e6))
        return failed(HttpFailure::kTransfer, "no whole reply within " + seconds_text(limits.max_seconds));
      return failed(HttpFailure::kTransfer, "stalled: under " + std::to_string(limits.low_speed) +
                                                " bytes a second for " + seconds_text(limits.stall_seconds));
    }
    case CURLE_PARTIAL_FILE: {
      curl_off_t announced = -1;
      api->getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      std::string got = std::to_string(t.reply->body.size());
      return failed(HttpFailure::kTransfer, announced >= 0 ? "reply cut short: " + got + " of " +
                                                                 std::to_string(announced) + " bytes"
                                                           : "reply cut short after " + got + " bytes");
    }
    case CURLE_TOO_MANY_REDIRECTS:
      return failed(HttpFailure::kTransfer, "more than " + std::to_string(kMaxRedirects) + " redirects");
    case CURLE_GOT_NOTHING:
      return failed(HttpFailure::kTransfer, "empty reply");
    default:
      if (connect_time == 0 || tls_failure_q(code)) return failed(HttpFailure::kNoConnection, text);
      return failed(HttpFailure::kTransfer, text);
  }
}

}  // namespace

const HeaderList& default_headers() {
  static const HeaderList headers = {
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Accept-Charset", "UTF-8"},
      {"User-Agent", "Mozilla/5.0 (Windows NT 6.1; Win64; x64)"},
  };
  return headers;
}

HttpResult request_http(const HttpRequest& request) {
  const Curl* api = curl_library();
  if (!api) return failed(HttpFailure::kNoConnection, "no HTTP library (" KIV_CURL_SONAME ")");
  std::unique_ptr<CURL, EasyDeleter> curl(api->easy_init());
  if (!curl) return failed(HttpFailure::kNoMemory, "out of memory");
  CURL* c = curl.get();
  const HttpLimits& limits = request.limits;
  HttpReply reply;
  Transfer transfer{&reply, limits.max_body};
  char message[CURL_ERROR_SIZE] = "";
  api->setopt(c, CURLOPT_URL, request.url.c_str());
  api->setopt(c, CURLOPT_ERRORBUFFER, message);
  api->setopt(c, CURLOPT_NOSIGNAL, 1L);
  api->setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api->setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  api->setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  if (limits.stall_seconds > 0 && limits.low_speed > 0) {
    api->setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed);
    api->setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
  }
  if (limits.max_seconds > 0) api->setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(limits.max_seconds * 1000)));
  // A reply that announces a longer body is refused before it is read.
  api->setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
  api->setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  api->setopt(c, CURLOPT_WRITEDATA, &transfer);
  api->setopt(c, CURLOPT_HEADERFUNCTION, append_header);
  api->setopt(c, CURLOPT_HEADERDATA, &transfer);
  api->setopt(c, CURLOPT_XFERINFOFUNCTION, check_interrupt);
  api->setopt(c, CURLOPT_NOPROGRESS, 0L);

  const std::string& method = request.method;
  bool bodiless = method == "GET" || method == "HEAD";
  if (method == "HEAD") api->setopt(c, CURLOPT_NOBODY, 1L);
  else if (method != "GET" && method != "POST") api->setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (!bodiless) {
    const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    // With a custom method the request still carries the body as a POST
    // would; the method line is the custom one.
    api->setopt(c, CURLOPT_POST, 1L);
    api->setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    api->setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }

  std::unique_ptr<curl_slist, ListDeleter> list;
  const HeaderList& headers = request.headers ? *request.headers : default_headers();
  auto add_line = [&](const std::string& line) {
    curl_slist* grown = api->slist_append(list.get(), line.c_str());
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& [name, value] : headers) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    if (!add_line(value.empty() ? name + ";" : name + ": " + value)) return failed(HttpFailure::kNoMemory, "out of memory");
  }
  // Only the headers named are sent: those libcurl would add on its own
  // (and the "Expect: 100-continue" wait before a large body) are taken off.
  for (const char* own : {"Accept", "Content-Type", "Expect"}) {
    bool named = false;
    for (const auto& header : headers) named = named || same_name_q(header.first, own);
    if (!named && !add_line(std::string(own) + ":")) return failed(HttpFailure::kNoMemory, "out of memory");
  }
  api->setopt(c, CURLOPT_HTTPHEADER, list.get());

  CURLcode code = api->perform(c);
  if (code == CURLE_ABORTED_BY_CALLBACK && interrupt::pending()) {
    // The interrupt runs here, the transfer's handles let go on the way out.
    interrupt::reach();
    return failed(HttpFailure::kTransfer, std::strerror(EINTR));
  }
  if (code != CURLE_OK || transfer.no_memory) return classify(api, c, code, transfer, limits, message);
  api->getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return {std::move(reply), HttpFailure::kNone, {}};
}

HeaderList parse_reply_headers(std::string_view text) {
  HeaderList headers;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.substr(0, 5) == "HTTP/") continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view name = trimmed(line.substr(0, colon));
    if (name.empty()) continue;
    headers.emplace_back(std::string(name), std::string(trimmed(line.substr(colon + 1))));
  }
  return headers;
}

}  // namespace kiv::io
