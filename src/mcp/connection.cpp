// HTTP connections of the MCP endpoint: guard, router and the Streamable HTTP transport's answers.
#include "mcp/connection.hpp"

#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <charconv>
#include <nlohmann/json.hpp>

#include "mcp/guard.hpp"
#include "mcp/router.hpp"
#include "mcp/server.hpp"
#include "mcp/session.hpp"
#include "platform/allocator.hpp"

namespace brivane {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using Json = nlohmann::json;

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(120);  // a request's body must arrive within this
constexpr auto kLingerTime = std::chrono::seconds(2);         // a refused body is read and dropped for this long
constexpr std::size_t kLingerBytes = 1 << 20;                 // ... or until this much has come
constexpr std::size_t kLargeRequest = 1 << 20;                // after a body this large, the heap is tidied

std::string hex_size(std::size_t n) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, n, 16);
  return std::string(buf, r.ptr);
}

// All values of a header joined with commas.
std::string joined(const http::fields& fields, http::field name) {
  std::string out;
  for (auto [it, end] = fields.equal_range(name); it != end; ++it) {
    if (!out.empty()) out += ",";
    out += std::string(it->value());
  }
  return out;
}

std::optional<std::string_view> header(const http::fields& fields, std::string_view name) {
  auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  return it->value();
}

enum class Kind { Request, Notification, Response, Invalid };

Kind kind_of(const Json& m) {
  if (!m.is_object()) return Kind::Invalid;
  auto method = m.find("method");
  auto id = m.find("id");
  bool id_ok = id != m.end() && (id->is_string() || id->is_number_integer());
  if (method != m.end()) {
    if (!method->is_string()) return Kind::Invalid;
    if (id == m.end()) return Kind::Notification;
    return id_ok ? Kind::Request : Kind::Invalid;
  }
  if (id != m.end() && (m.contains("result") || m.contains("error"))) return Kind::Response;
  return Kind::Invalid;
}

const char* const kParseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
std::string batch_too_large(std::size_t limit) {
  return Json{{"jsonrpc", "2.0"},
              {"id", nullptr},
              {"error",
               {{"code", -32600},
                {"message", "Invalid Request: a batch may hold at most " + std::to_string(limit) + " messages"}}}}
      .dump();
}

const char* const kInvalidRequest =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})";

// "<stream>-<event>" as put on request streams.
bool parse_event_id(std::string_view text, std::uint64_t& stream, std::uint64_t& event) {
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return false;
  auto a = std::from_chars(text.data(), text.data() + dash, stream);
  auto b = std::from_chars(text.data() + dash + 1, text.data() + text.size(), event);
  return a.ec == std::errc() && a.ptr == text.data() + dash && b.ec == std::errc() &&
         b.ptr == text.data() + text.size();
}

}  // namespace

Connection::Connection(net::ip::tcp::socket socket, std::shared_ptr<McpServer> server)
    : stream_(std::move(socket)), server_(std::move(server)), ping_timer_(stream_.get_executor()) {}

void Connection::start() {
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_next(); });
}

void Connection::close() {
  net::post(stream_.get_executor(), [self = shared_from_this()] { self->shut(); });
}

void Connection::deliver(std::uint64_t serial, EventText event, bool last) {
  net::post(stream_.get_executor(), [self = shared_from_this(), serial, event = std::move(event), last] {
    if (self->closed_ || !self->streaming_ || serial != self->serial_) return;
    self->push_event(event);
    if (last) self->end_stream();
  });
}

// ---- reading ------------------------------------------------------------------------------------

void Connection::read_next() {
  if (closed_) return;
  // A client that sends requests without reading the answers gets no more of them queued: the
  // next request is read once the client has taken enough of what waits.
  if (queued_bytes_ > server_->options().answer_bytes_limit) {
    reading_paused_ = true;
    return;
  }
  parser_.emplace();
  parser_->header_limit(16 * 1024);
  parser_->body_limit(server_->options().body_limit);
  stream_.expires_after(server_->options().header_timeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
}

void Connection::on_header(beast::error_code ec) {
  if (ec) return on_request(ec);
  // Everything the header decides is decided before any of the body is read or asked for.
  if (!admit(parser_->get())) return;
  auto expect = parser_->get().find(http::field::expect);
  if (expect != parser_->get().end() && beast::iequals(expect->value(), "100-continue"))
    push("HTTP/1.1 100 Continue\r\n\r\n");
  if (parser_->is_done()) return on_request({});
  stream_.expires_after(kRequestTimeout);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_request(ec); });
}

void Connection::on_request(beast::error_code ec) {
  if (closed_) return;
  if (ec) {
    if (ec == http::error::body_limit) {
      keep_alive_ = false;
      linger_ = true;
      respond(413, "Payload Too Large");
      close_after_flush_ = true;
    } else if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::eof ||
               ec == net::error::operation_aborted || ec == net::error::connection_reset) {
      shut();
    } else {
      keep_alive_ = false;
      respond(400, "Bad Request");
      close_after_flush_ = true;
    }
    return;
  }
  stream_.expires_never();
  bool large = false;
  {
    Request req = parser_->release();
    parser_.reset();
    keep_alive_ = req.keep_alive();
    chunked_ = req.version() >= 11;
    large = req.body().size() >= kLargeRequest;
    handle(req);
  }
  // The body went back to the system with the request; what parsing it took goes back too.
  if (large) platform::release_free_memory();
  if (streaming_) return;  // the stream's end reads the next request
  if (keep_alive_)
    read_next();
  else if (!write_pending_ && !flush_scheduled_)
    shut();
  else
    close_after_flush_ = true;
}

// ---- the guard, the router and the transport -----------------------------------------------------

void Connection::refuse(unsigned status, std::string_view body, std::string_view extra_headers) {
  keep_alive_ = parser_->get().keep_alive();
  chunked_ = parser_->get().version() >= 11;
  // A body that is still coming is not read: the connection closes after the answer. So does
  // every request without the token.
  bool body_pending = !parser_->is_done();
  if (status == 401 || body_pending) keep_alive_ = false;
  linger_ = body_pending;
  respond(status, body, status == 404 ? "" : "text/plain; charset=utf-8", extra_headers);
  parser_.reset();
  if (keep_alive_)
    read_next();
  else
    close_after_flush_ = true;
}

bool Connection::admit(const http::request_header<>& req) {
  // 1. The bearer guard, for every path and method.
  if (!bearer_ok(header(req, "authorization"), server_->token())) {
    refuse(401, "Missing or invalid bearer token");
    return false;
  }

  // 2. The router: the MCP service lives at "/mcp" only.
  std::string_view target = req.target();
  std::optional<std::string_view> authority;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.substr(0, scheme.size()) == scheme) {
      auto rest = target.substr(scheme.size());
      auto slash = rest.find('/');
      authority = rest.substr(0, slash);
      target = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
  }
  if (target.substr(0, target.find('?')) != "/mcp") {
    refuse(404, "");
    return false;
  }

  // 3. The Host check; a request with two Host headers has no one host.
  auto host = header(req, "host");
  auto [first_host, end_host] = req.equal_range(http::field::host);
  auto check = first_host != end_host && std::next(first_host) != end_host ? HostCheck::Invalid
                                                                          : check_host(host ? host : authority);
  if (check != HostCheck::Allowed) {
    auto refusal = host_refusal(check);
    refuse(refusal.status, refusal.body);
    return false;
  }

  // 4. The transport's method and media types.
  switch (req.method()) {
    case http::verb::post: {
      auto accept = joined(req, http::field::accept);
      if (!accepts(accept, "application/json") || !accepts(accept, "text/event-stream")) {
        refuse(406, "Not Acceptable: Client must accept both application/json and text/event-stream");
        return false;
      }
      if (!content_type_is(req[http::field::content_type], "application/json")) {
        refuse(415, "Unsupported Media Type: Content-Type must be application/json");
        return false;
      }
      return true;
    }
    case http::verb::get:
      if (!accepts(joined(req, http::field::accept), "text/event-stream")) {
        refuse(406, "Not Acceptable: Client must accept text/event-stream");
        return false;
      }
      return true;
    case http::verb::delete_: return true;
    default: refuse(405, "Method Not Allowed", "allow: GET, POST, DELETE\r\n"); return false;
  }
}

void Connection::handle(Request& req) {
  switch (req.method()) {
    case http::verb::post: return handle_post(req);
    case http::verb::get: return handle_get(req);
    default: return handle_delete(req);
  }
}

std::shared_ptr<Session> Connection::session_of(Request& req, bool& answered) {
  answered = true;
  auto id = header(req, "mcp-session-id");
  if (!id) {
    respond(400, "Bad Request: Session ID is required");
    return nullptr;
  }
  auto session = server_->find_session(std::string(*id));
  if (!session) {
    respond(404, "Not Found: Session not found");
    return nullptr;
  }
  if (auto version = header(req, "mcp-protocol-version"); version && !known_protocol_version(*version)) {
    respond(400, "Bad Request: Unsupported protocol version: " + std::string(*version));
    return nullptr;
  }
  answered = false;
  session->touch();
  return session;
}

void Connection::handle_post(Request& req) {
  Json body = Json::parse(req.body().begin(), req.body().end(), nullptr, false);
  if (body.is_discarded()) return respond(400, kParseError, "application/json");
  std::vector<Json> messages;
  if (body.is_array()) {
    if (body.size() > server_->options().max_batch) return respond(400, batch_too_large(server_->options().max_batch), "application/json");
    for (auto& m : body) messages.push_back(std::move(m));
  } else {
    messages.push_back(std::move(body));
  }
  std::vector<Json> requests;
  for (auto& m : messages) {
    auto kind = kind_of(m);
    if (kind == Kind::Invalid) return respond(400, kInvalidRequest, "application/json");
    if (kind == Kind::Request) requests.push_back(std::move(m));
  }

  std::shared_ptr<Session> session;
  if (!header(req, "mcp-session-id")) {
    bool initialize = messages.size() == 1 && requests.size() == 1 && requests[0]["method"] == "initialize";
    if (!initialize) return respond(400, "Bad Request: Session ID is required");
    session = server_->create_session();
    if (!session) return respond(503, "Service Unavailable");
  } else {
    bool answered = false;
    session = session_of(req, answered);
    if (answered) return;
  }

  for (const auto& m : messages) {
    if (!m.is_object()) continue;  // a request, moved into `requests`
    auto params = m.find("params");
    if (m.value("method", "") == "notifications/cancelled" && params != m.end() && params->is_object() &&
        params->contains("requestId"))
      session->cancel(params->at("requestId"));
  }

  // Notifications and responses only: accepted, nothing to answer.
  if (requests.empty()) return respond(202, "", "");

  // Requests without a tool body are answered first, so that the stream's head knows the protocol
  // version an initialize just agreed.
  std::vector<Json> answers, tool_calls;
  for (auto& r : requests) {
    if (!AiControlServer::runs_tool(r))
      answers.push_back(session->answer_inline(r));  // quick tool bodies and refused calls too
    else if (auto refused = session->refuse_call(r))
      answers.push_back(std::move(*refused));
    else
      tool_calls.push_back(std::move(r));
  }
  auto serial = open_stream("mcp-session-id: " + session->id() + "\r\n", !tool_calls.empty());
  std::string head;
  auto stream =
      session->open_stream(StreamSink{weak_from_this(), serial}, requests.size(), !tool_calls.empty(), head);
  push_event_bytes(head);
  for (auto& a : answers) session->answer(stream, std::move(a));
  for (auto& call : tool_calls) session->run_tool_call(stream, std::move(call));
}

void Connection::handle_get(Request& req) {
  bool answered = false;
  auto session = session_of(req, answered);
  if (answered) return;
  std::uint64_t stream_id = 0, last_event = 0;
  auto last = header(req, "last-event-id");
  bool resuming = last && parse_event_id(*last, stream_id, last_event);
  if (last && !(resuming && session->can_resume(stream_id, last_event))) {
    // Nothing left to resume (unknown, dropped, or every event delivered). A client that reconnects
    // after an error answer would otherwise come back every retry interval; 405 tells it that this
    // stream is over.
    return respond(405, "Method Not Allowed", "text/plain; charset=utf-8", "allow: GET, POST, DELETE\r\n");
  }
  auto serial = open_stream("mcp-session-id: " + session->id() + "\r\n", true);
  push_event_bytes("retry: " + std::to_string(server_->options().retry_interval.count()) + "\n\n");
  StreamSink sink{weak_from_this(), serial};
  if (resuming) {
    if (!session->resume(stream_id, last_event, sink)) end_stream();  // dropped meanwhile
    return;
  }
  if (!session->attach_standalone(sink)) end_stream();  // ended meanwhile
}

void Connection::handle_delete(Request& req) {
  bool answered = false;
  auto session = session_of(req, answered);
  if (answered) return;
  server_->end_session(session->id());
  respond(200, "", "");
}

// ---- writing ------------------------------------------------------------------------------------

void Connection::respond(unsigned status, std::string_view body, std::string_view content_type,
                         std::string_view extra_headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " +
                    std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
  if (!content_type.empty()) out += "content-type: " + std::string(content_type) + "\r\n";
  out += "content-length: " + std::to_string(body.size()) + "\r\n";
  out += extra_headers;
  if (!keep_alive_) out += "connection: close\r\n";
  out += "\r\n";
  out += body;
  push(std::move(out));
}

std::uint64_t Connection::open_stream(std::string_view extra_headers, bool stays_open) {
  ++serial_;
  streaming_ = true;
  std::string out = "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncache-control: no-cache\r\n";
  if (chunked_) {
    out += "transfer-encoding: chunked\r\n";
  } else {
    keep_alive_ = false;
    out += "connection: close\r\n";
  }
  out += extra_headers;
  out += "\r\n";
  push(std::move(out));
  if (stays_open) keep_alive_tick();
  return serial_;
}

void Connection::end_stream() {
  streaming_ = false;
  if (pinging_) ping_timer_.cancel();
  pinging_ = false;
  if (!chunked_) {
    close_after_flush_ = true;
    if (!write_pending_ && !flush_scheduled_) shut();
    return;
  }
  push("0\r\n\r\n");
  if (keep_alive_)
    read_next();
  else
    close_after_flush_ = true;
}

void Connection::push_event_bytes(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!chunked_) return push(std::string(bytes));
  std::string chunk = hex_size(bytes.size());
  chunk += "\r\n";
  chunk += bytes;
  chunk += "\r\n";
  push(std::move(chunk));
}

void Connection::push_event(const EventText& event) {
  auto size = event.size();
  if (size == 0) return;
  // One chunk as for any event, its data sent from the text the stream keeps.
  std::string head = chunked_ ? hex_size(size) + "\r\n" : std::string();
  head += event.id_line;
  push(std::move(head));
  if (event.data && !event.data->empty()) push(event.data);
  if (chunked_) push("\r\n");
}

void Connection::keep_alive_tick() {
  pinging_ = true;
  ping_timer_.expires_after(server_->options().keep_alive);
  ping_timer_.async_wait([self = shared_from_this(), serial = serial_](beast::error_code ec) {
    if (ec || self->closed_ || !self->streaming_ || serial != self->serial_) return;
    self->push_event_bytes(": keep-alive\n\n");
    self->keep_alive_tick();
  });
}

void Connection::push(std::string bytes) {
  push(std::make_shared<const std::string>(std::move(bytes)));
}

void Connection::push(std::shared_ptr<const std::string> bytes) {
  if (closed_) return;
  queued_bytes_ += bytes->size();
  queued_.push_back(std::move(bytes));
  if (!write_pending_ && !flush_scheduled_) {
    // Written after the current handler, on this thread: what it queues in one go leaves in one write.
    flush_scheduled_ = true;
    net::defer(stream_.get_executor(), [self = shared_from_this()] { self->flush(); });
  }
}

void Connection::flush() {
  flush_scheduled_ = false;
  if (closed_ || write_pending_) return;
  if (queued_.empty()) {
    if (close_after_flush_) finish();
    return;
  }
  writing_.swap(queued_);
  std::vector<net::const_buffer> buffers;
  buffers.reserve(writing_.size());
  for (const auto& s : writing_) buffers.push_back(net::buffer(*s));
  write_pending_ = true;
  net::async_write(stream_, buffers, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->write_pending_ = false;
    for (const auto& s : self->writing_) self->queued_bytes_ -= s->size();
    self->writing_.clear();
    if (ec) return self->shut();
    if (self->reading_paused_ && self->queued_bytes_ <= self->server_->options().answer_bytes_limit) {
      self->reading_paused_ = false;
      self->read_next();
    }
    self->flush();
  });
}

void Connection::finish() {
  if (linger_)
    linger();
  else
    shut();
}

void Connection::linger() {
  // The client may still be sending the body of a refused request; closing at once would reset
  // the connection and could destroy the answer before the client reads it. The sending side is
  // closed, and what still arrives is read and dropped for a moment.
  linger_ = false;
  beast::error_code ec;
  stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
  stream_.expires_after(kLingerTime);
  drain();
}

void Connection::drain() {
  stream_.async_read_some(net::buffer(drain_buffer_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->drained_ += n;
    if (ec || self->closed_ || self->drained_ > kLingerBytes) return self->shut();
    self->drain();
  });
}

void Connection::shut() {
  if (closed_) return;
  closed_ = true;
  streaming_ = false;
  ping_timer_.cancel();
  beast::error_code ec;
  stream_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
  stream_.close();
  server_->forget(this);
}

}  // namespace brivane
