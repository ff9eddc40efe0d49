// HTTP and HTTPS requests, made synchronously through libcurl: the read and
// write actions of url! hand their requests here. libcurl does the
// connection, TLS (with the system's certificate store), redirects and
// proxies; a connection that cannot be made within kConnectTimeoutSeconds
// fails.
//
// Every request is bounded in memory and time by its HttpLimits: the body is
// refused past its cap (at once when the reply announces more), a transfer
// that stalls or runs past its time fails, and so do header text past
// kMaxHeaderBytes and a reply cut short of its announced length. No C++
// exception crosses libcurl's frames: the callbacks catch what they raise
// and stop the transfer, and the caller learns why from the result. An
// interrupt (runtime/interrupt.h) stops the transfer too, and runs once
// libcurl has returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/series.h"

namespace kiv::io {

constexpr long kConnectTimeoutSeconds = 30;
// Header lines of all the replies of one request (redirects included).
constexpr uint64_t kMaxHeaderBytes = uint64_t{256} << 10;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What a request may take. A transfer stalls when for stall_seconds it
// brings fewer than low_speed bytes a second (the wait for the reply
// counts); 0 in either turns that rule off. max_seconds bounds the whole
// request, 0 for no bound. A body above max_body bytes is refused.
struct HttpLimits {
  uint64_t max_body = kMaxSeriesBytes;
  long stall_seconds = 30;
  long low_speed = 100;
  double max_seconds = 3600;
};

struct HttpRequest {
  std::string method = "GET";  // upper case
  std::string url;
  // Sent as given; when absent the default headers are sent instead.
  std::optional<HeaderList> headers;
  // The body (never sent with GET or HEAD).
  std::optional<std::string> body;
  HttpLimits limits;
};

struct HttpReply {
  long status = 0;
  // The header lines of the last reply (after redirects), as received.
  std::string header_text;
  std::string body;
};

// How a request ended when it gave no reply.
enum class HttpFailure {
  kNone,
  kNoConnection,  // no connection was made: bad url, unknown host, refused, TLS, connect timeout
  kTransfer,      // a reply was under way and could not be had whole, or broke a limit
  kNoMemory,      // the reply could not be held
};

struct HttpResult {
  std::optional<HttpReply> reply;  // present when failure is kNone
  HttpFailure failure = HttpFailure::kNone;
  // What happened, in words ("connection refused", "timeout", "reply cut
  // short: 10 of 100 bytes" ...), for the error the caller raises.
  std::string reason;
};

HttpResult request_http(const HttpRequest& request);

// The headers sent when a request names none.
const HeaderList& default_headers();

// The name and value of each header line of a reply's header text, in
// order. A name ends at the first ":"; the value has the blanks around it
// taken off; a line may end in LF or CR LF; the status line and lines with
// no ":" are passed over.
HeaderList parse_reply_headers(std::string_view text);

}  // namespace kiv::io
