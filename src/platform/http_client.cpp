/*
 * Performs one blocking GET per call with a fresh libcurl handle. http_fetch() turns the options
 * into handle settings, and libcurl then calls receive() on the same thread for the body, which
 * passes each piece to the caller's sink. A Transfer on the stack carries state between the two.
 * http_get_text() is the same path with a sink that collects the body up to a limit.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <memory>

namespace brivane {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  const HttpBodySink* sink = nullptr;
  HttpHead head;
  bool started = false;
  bool stopped = false;
};

size_t receive(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // The headers are complete once body data arrives, so status and length are read here once and
  // reused for later pieces.
  if (!t->started) {
    t->started = true;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->head.status);
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->head.content_length = length;
  }
  if (!(*t->sink)(std::string_view(data, n), t->head)) {
    t->stopped = true;
    // This makes curl_easy_perform() fail, so a stop asked for by the sink also leaves an error
    // text; `stopped` tells it from a real failure.
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

}  // namespace

HttpResult http_fetch(const std::string& url, const HttpOptions& options, const HttpBodySink& sink) {
  HttpResult result;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) {
    result.error = result.reason = "Failed to create the HTTP client";
    return result;
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  // Appending returns the head of the same list, so the owner lets go first; otherwise reset()
  // would free the list it is about to hold.
  for (const auto& h : options.headers) headers.reset(curl_slist_append(headers.release(), h.c_str()));

  Transfer t;
  t.curl = handle.get();
  t.sink = &sink;
  char errbuf[CURL_ERROR_SIZE] = "";
  CURL* c = handle.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options.protocols.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
  if (options.max_redirects > 0) {
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, options.protocols.c_str());
  }
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  if (options.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  if (options.connect_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  if (options.low_speed_time.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  }
  if (options.receive_buffer > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, options.receive_buffer);
  if (options.fail_on_http_error) curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  if (result.status == 0) result.status = t.head.status;
  result.stopped = t.stopped;
  if (rc != CURLE_OK) {
    result.reason = curl_easy_strerror(rc);
    // libcurl may leave the buffer empty; the general text then stands in, so a failure never
    // looks like ok().
    result.error = errbuf[0] ? std::string(errbuf) : result.reason;
    result.too_many_redirects = rc == CURLE_TOO_MANY_REDIRECTS;
  }
  return result;
}

HttpText http_get_text(const std::string& url, const HttpOptions& options, std::size_t max_body) {
  HttpText text;
  text.result = http_fetch(url, options, [&](std::string_view piece, const HttpHead&) {
    // The piece that would pass the limit is dropped whole: with max_body 100 and 90 bytes held, a
    // piece of 20 stops the transfer and 90 bytes stay.
    if (text.body.size() + piece.size() > max_body) return false;
    text.body.append(piece);
    return true;
  });
  return text;
}

}  // namespace brivane
