#pragma once
// The local MCP server: a listener on 127.0.0.1 at a port the system picks, the Streamable HTTP
// transport with sessions at "/mcp", and the bearer and Host guards in front of it. The network
// work runs on the runtime's io_context; tool bodies run on the tool pool.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "mcp/mcp_state.hpp"

namespace brivane {

class App;
class Connection;
class Session;

// The fixed settings of the transport (tests shorten the times).
struct ServerOptions {
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(300);  // a session without events ends
  std::chrono::milliseconds retry_interval = std::chrono::seconds(3);  // announced on every event stream
  std::chrono::milliseconds retention = std::chrono::seconds(60);      // finished request streams kept
  std::chrono::milliseconds keep_alive = std::chrono::seconds(15);     // comment on open event streams
  std::size_t queue_capacity = 16;  // tool calls of one session running at once; more wait in turn
  std::size_t body_limit = 8 * 1024 * 1024;
  std::chrono::milliseconds header_timeout = std::chrono::seconds(10);  // a request's header must arrive within this
  std::size_t max_connections = 256;           // more are closed as soon as they are accepted
  std::size_t max_sessions = 64;               // a new one ends the session idle the longest
  std::size_t max_batch = 100;                 // messages in one POST
  std::size_t answer_bytes_limit = 4 << 20;    // answers waiting for a client before it is read no further
};

struct McpStart {
  std::optional<McpServerHandle> handle;
  std::string error;  // set when there is no handle
};

// Binds the listener, makes the token and starts serving. Failure: the system's error text.
McpStart start_mcp_server(App& app, ServerOptions options = {});

class McpServer : public std::enable_shared_from_this<McpServer> {
 public:
  McpServer(App& app, boost::asio::ip::tcp::acceptor acceptor, std::string token, ServerOptions options);
  ~McpServer();

  // Stops accepting, closes every connection and ends every session. Safe from any thread. When
  // it returns the listener is closed (a connect is refused), the server holds no I/O object of
  // the runtime any more, and no tool call will write to a connection again.
  void stop();

  App& app() { return app_; }
  const std::string& token() const { return token_; }
  const ServerOptions& options() const { return options_; }
  bool stopped();

  // Sessions. A new one beyond the cap ends the one idle the longest; none when all are busy.
  std::shared_ptr<Session> create_session();
  std::shared_ptr<Session> find_session(const std::string& id);
  void end_session(const std::string& id);
  std::size_t session_count();

  // Open connections (for stop() and the cap on their number).
  std::size_t connection_count();
  void track(const std::shared_ptr<Connection>& connection);
  void forget(const Connection* connection);

  void start_accepting();

 private:
  void accept_next();
  void sweep();

  App& app_;
  boost::asio::io_context& io_;  // the runtime's, for the strands of new connections
  std::string token_;
  ServerOptions options_;

  // The listener and the session sweeper's timer are used on their strand and closed by stop()
  // from any thread, so every use happens under `mutex_` after a look at `stopped_`; stop()
  // destroys both, and nothing of the runtime outlives it in this object.
  std::mutex mutex_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::unique_ptr<boost::asio::steady_timer> sweeper_;
  bool stopped_ = false;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> connections_;
};

}  // namespace brivane
