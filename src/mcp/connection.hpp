#pragma once
// One HTTP connection to the MCP endpoint: reads requests, applies the guards and the transport's
// rules, and writes plain answers or event streams. Everything runs on the connection's strand;
// other threads reach it through deliver() and close().
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/page_allocator.hpp"

namespace brivane {

class McpServer;
class Session;
struct EventText;  // mcp/session.hpp

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<McpServer> server);

  void start();
  // Appends bytes to the event stream with this serial (ignored when that stream is over); `last`
  // ends the stream. Safe from any thread.
  void deliver(std::uint64_t serial, EventText event, bool last);
  // Closes the connection. Safe from any thread.
  void close();

 private:
  // Bodies of 256 KiB and more go back to the system as soon as their request is done.
  using Body = boost::beast::http::basic_string_body<char, std::char_traits<char>, platform::PageAllocator<char>>;
  using Request = boost::beast::http::request<Body>;

  void read_next();
  void on_header(boost::beast::error_code ec);
  void on_request(boost::beast::error_code ec);
  // The checks a request's header decides (token, path, Host, method, media types): false after
  // answering a refusal, which closes the connection without reading the body.
  bool admit(const boost::beast::http::request_header<>& head);
  void refuse(unsigned status, std::string_view body, std::string_view extra_headers = {});
  void handle(Request& req);
  void handle_post(Request& req);
  void handle_get(Request& req);
  void handle_delete(Request& req);
  std::shared_ptr<Session> session_of(Request& req, bool& answered);

  // A complete answer with a text body.
  void respond(unsigned status, std::string_view body, std::string_view content_type = "text/plain; charset=utf-8",
               std::string_view extra_headers = {});
  // Starts an event-stream answer; returns its serial. A stream that stays open (its answers
  // come later) gets keep-alive comments.
  std::uint64_t open_stream(std::string_view extra_headers, bool stays_open);
  void end_stream();
  void push(std::string bytes);
  void push(std::shared_ptr<const std::string> bytes);
  void push_event_bytes(std::string_view bytes);
  void push_event(const EventText& event);
  void flush();
  void keep_alive_tick();
  void finish();
  void linger();
  void drain();
  void shut();

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<Body>> parser_;
  std::shared_ptr<McpServer> server_;
  boost::asio::steady_timer ping_timer_;

  // Written in order; an event's data is shared with the stream that keeps it.
  std::vector<std::shared_ptr<const std::string>> queued_;
  std::vector<std::shared_ptr<const std::string>> writing_;
  std::size_t queued_bytes_ = 0;  // in `queued_` and `writing_`
  bool reading_paused_ = false;   // the next request waits until the client has read answers
  bool linger_ = false;           // a refused request's body may still be arriving
  std::size_t drained_ = 0;
  std::array<char, 4096> drain_buffer_{};
  bool write_pending_ = false;
  bool flush_scheduled_ = false;
  bool keep_alive_ = true;       // read the next request after the current answer
  bool close_after_flush_ = false;
  bool closed_ = false;
  bool streaming_ = false;       // an event-stream answer is open
  bool pinging_ = false;         // its keep-alive timer runs
  bool chunked_ = true;          // HTTP/1.0 streams end with the connection instead
  std::uint64_t serial_ = 0;     // of the current event stream
};

}  // namespace brivane
