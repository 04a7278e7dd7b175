#pragma once
// The program's one HTTP client, on libcurl: the usage endpoints, the update feed and its package,
// and the speech downloads all go through it. Each request has a handle of its own; the library's
// global set-up runs once at start-up, before any thread (platform/gtk/run.cpp, host/host_main.cpp).
//
// Certificates and host names are always checked against the system store, and nothing is ever
// printed. What differs between callers (redirects, time limits, how the body is kept) is an option.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brivane {

struct HttpOptions {
  std::vector<std::string> headers = {};   // extra request headers, "Name: value"
  std::string protocols = "http,https";    // schemes allowed for the request and any redirect
  long max_redirects = 0;                  // 0: a redirect is an answer like any other status
  std::chrono::milliseconds timeout{0};    // the whole transfer; 0: no limit
  std::chrono::seconds connect_timeout{0}; // 0: the library's own
  long low_speed_bytes = 0;                // the transfer fails when it stays below this many
  std::chrono::seconds low_speed_time{0};  //   bytes a second for this long (0: never)
  long receive_buffer = 0;                 // bytes handed over at most per piece; 0: the library's
  bool fail_on_http_error = false;         // a status of 400 or more fails the transfer
};

// The answer's head, as known when the body's first piece arrives.
struct HttpHead {
  long status = 0;
  std::int64_t content_length = -1;  // -1: not announced
};

// Takes each piece of the body as it arrives; false stops the transfer.
using HttpBodySink = std::function<bool(std::string_view piece, const HttpHead& head)>;

struct HttpResult {
  long status = 0;                  // the last answer's status; 0: none came
  bool stopped = false;             // the sink stopped the transfer
  bool too_many_redirects = false;
  std::string error;                // empty: success; else the client's own text
  std::string reason;               // the short text of the failure's kind (empty on success)
  bool ok() const { return error.empty(); }
};

// One GET: the body goes to the sink piece by piece.
HttpResult http_fetch(const std::string& url, const HttpOptions& options, const HttpBodySink& sink);

// One GET whose body is kept, up to max_body bytes: a larger one stops the transfer.
struct HttpText {
  HttpResult result;
  std::string body;
};
HttpText http_get_text(const std::string& url, const HttpOptions& options, std::size_t max_body);

}  // namespace brivane
