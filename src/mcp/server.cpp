// The MCP server's start, accept loop, session table and stop.
#include "mcp/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>
#include <vector>

#include "mcp/connection.hpp"
#include "mcp/guard.hpp"
#include "mcp/session.hpp"
#include "shell/app.hpp"
#include "shell/app_data.hpp"

namespace brivane {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The port has to be the one the listener really got, which start_mcp_server reads back after
// binding.
std::string McpServerHandle::endpoint() const { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }

McpStart start_mcp_server(App& app, ServerOptions options) {
  auto& io = app.runtime().io();
  tcp::acceptor acceptor(net::make_strand(io));
  boost::system::error_code ec;
  // Holds ec by reference, so it reports the error of whichever step failed last. An early return
  // destroys the acceptor, which closes the socket.
  auto failed = [&ec] { return McpStart{std::nullopt, os_error_text(ec.value())}; };
  acceptor.open(tcp::v4(), ec);
  if (ec) return failed();
  // Port 0 lets the system choose a free one, so the real number is known only from
  // local_endpoint() below.
  acceptor.bind(tcp::endpoint(net::ip::address_v4::loopback(), 0), ec);
  if (ec) return failed();
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return failed();
  acceptor.non_blocking(true, ec);
  if (ec) return failed();
  auto local = acceptor.local_endpoint(ec);
  if (ec) return failed();
  auto token = new_bearer_token();
  if (token.empty()) return McpStart{std::nullopt, "The system's random source could not make a token"};

  // The token is copied here because the handle takes the original below. The server has to be
  // owned by a shared_ptr before start_accepting(), which calls shared_from_this().
  auto server = std::make_shared<McpServer>(app, std::move(acceptor), token, options);
  server->start_accepting();
  return McpStart{McpServerHandle{std::move(token), local.port(), std::move(server)}, {}};
}

McpServer::McpServer(App& app, tcp::acceptor acceptor, std::string token, ServerOptions options)
    : app_(app),
      io_(app.runtime().io()),
      token_(std::move(token)),
      options_(options),
      acceptor_(std::make_unique<tcp::acceptor>(std::move(acceptor))) {}

McpServer::~McpServer() = default;

// The executor is copied under the lock because stop() may destroy the acceptor at any moment.
// Both loops then start on the listener's strand, and each looks at stopped_ again for itself.
void McpServer::start_accepting() {
  net::any_io_executor strand;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    strand = acceptor_->get_executor();
    sweeper_ = std::make_unique<net::steady_timer>(strand);
  }
  net::post(strand, [self = shared_from_this()] {
    self->accept_next();
    self->sweep();
  });
}

bool McpServer::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// Arms a single accept; the handler arms the next one. The mutex is not recursive, so the handler
// must have released it before calling this again.
void McpServer::accept_next() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  acceptor_->async_accept(net::make_strand(io_), [self = shared_from_this()](boost::system::error_code ec,
                                                                              tcp::socket socket) {
    // Closing the acceptor in stop() ends a waiting accept with operation_aborted, and the loop
    // ends here without a message.
    if (ec == net::error::operation_aborted || self->stopped()) return;
    if (ec) {
      int code = ec.value();
      // Errors that say nothing against the listener itself: descriptor or memory shortage, a
      // client gone before it was accepted, an interrupted call. Any other error ends the accept
      // loop.
      bool passing = code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM || code == ECONNABORTED ||
                     code == EINTR;
      if (!passing) {
        std::fprintf(stderr, "MCP server stopped: %s\n", os_error_text(code).c_str());
        return;
      }
      // Out of descriptors or memory for a moment: try again shortly.
      std::shared_ptr<net::steady_timer> pause;
      {
        std::lock_guard lock(self->mutex_);
        if (self->stopped_) return;
        pause = std::make_shared<net::steady_timer>(self->acceptor_->get_executor(), std::chrono::milliseconds(100));
      }
      // The handler holds the timer too, since destroying it on return would cancel the wait at
      // once.
      pause->async_wait([self, pause](boost::system::error_code) { self->accept_next(); });
      return;
    }
    boost::system::error_code ignored;
    if (self->connection_count() >= self->options_.max_connections) {
      // Full: this one is closed at once, so that idle connections cannot use up the process's
      // descriptors.
      socket.close(ignored);
      return self->accept_next();
    }
    // Sends small writes such as single events at once instead of gathering them. A failure here
    // is harmless to the connection, so it is ignored.
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket), self);
    // Tracked before it starts, so that stop() can find it from its first read on.
    self->track(connection);
    connection->start();
    self->accept_next();
  });
}

// Looks four times per idle timeout, within 10 ms and 1 s: the default 300 s would give 75 s and
// is cut to 1 s, while a timeout of 100 ms gives 25 ms.
void McpServer::sweep() {
  auto period = std::clamp<std::chrono::milliseconds>(options_.idle_timeout / 4, std::chrono::milliseconds(10),
                                                      std::chrono::milliseconds(1000));
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  sweeper_->expires_after(period);
  sweeper_->async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec || self->stopped()) return;
    auto now = Clock::now();
    // Sessions are sorted out under the lock but ended and pruned after it, because end() closes
    // connections and cancels calls, which should not hold up other users of the table.
    std::vector<std::shared_ptr<Session>> ended, alive;
    {
      std::lock_guard lock(self->mutex_);
      for (auto it = self->sessions_.begin(); it != self->sessions_.end();) {
        if (it->second->expired(now)) {
          ended.push_back(std::move(it->second));
          it = self->sessions_.erase(it);
        } else {
          alive.push_back(it->second);
          ++it;
        }
      }
    }
    for (auto& s : ended) s->end();
    for (auto& s : alive) s->prune(now);
    self->sweep();
  });
}

// Only the first call does the work. Both tables are swapped out under the lock, so nothing can be
// added to them between setting stopped_ and closing their entries below.
void McpServer::stop() {
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    sessions.swap(sessions_);
    connections.swap(connections_);
    // Closed here rather than on the listener's strand: a connect after stop() is refused, and
    // an accept handler that is still running finds `stopped_` before it could start another
    // accept. Destroying the listener and the timer cancels what waits on them; their handlers
    // hold their own reference to this server.
    boost::system::error_code ec;
    acceptor_->close(ec);
    acceptor_.reset();
    sweeper_.reset();
  }
  for (auto& [id, s] : sessions) s->end();
  // The table does not own connections, so one that is already gone is skipped.
  for (auto& [ptr, c] : connections)
    if (auto live = c.lock()) live->close();
}

// Gives null when no id could be made, the server has stopped, or the table is full of busy
// sessions. The new session enters the table only after room is made.
std::shared_ptr<Session> McpServer::create_session() {
  auto id = new_session_id();
  if (id.empty()) return nullptr;
  auto session = std::make_shared<Session>(app_, id, options_);
  std::shared_ptr<Session> evicted;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return nullptr;
    if (sessions_.size() >= options_.max_sessions) {
      // Full: the session idle the longest makes room; when every one has a call running, none.
      auto oldest = sessions_.end();
      std::optional<Clock::time_point> oldest_since;
      for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        // No value means a call is running, so that session is passed over. With sessions idle
        // since 10:05 and 10:00 and a third one busy, the one from 10:00 goes.
        auto since = it->second->idle_since();
        if (since && (!oldest_since || *since < *oldest_since)) {
          oldest = it;
          oldest_since = since;
        }
      }
      if (oldest == sessions_.end()) return nullptr;
      evicted = std::move(oldest->second);
      sessions_.erase(oldest);
    }
    sessions_[id] = session;
  }
  // Ended outside the lock, when the table no longer lists it and find_session() cannot hand it
  // out.
  if (evicted) evicted->end();
  return session;
}

// The caller shares ownership, so the session object stays valid even if it is removed from the
// table meanwhile.
std::shared_ptr<Session> McpServer::find_session(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

// An unknown or already removed id does nothing. Of two simultaneous calls only one finds the
// entry, so end() runs once from here.
void McpServer::end_session(const std::string& id) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    session = std::move(it->second);
    sessions_.erase(it);
  }
  session->end();
}

std::size_t McpServer::session_count() {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::size_t McpServer::connection_count() {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

// Uses the same lock as stop(): a connection is either in the table that stop() takes away, or it
// sees stopped_ and is closed here. None slips between the two.
void McpServer::track(const std::shared_ptr<Connection>& connection) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      connections_[connection.get()] = connection;
      return;
    }
  }
  connection->close();
}

// The pointer serves only as a key and is never followed. After stop() has emptied the table,
// erasing finds nothing and does no harm.
void McpServer::forget(const Connection* connection) {
  std::lock_guard lock(mutex_);
  connections_.erase(connection);
}

}  // namespace brivane
