#include "platform/gtk/channel_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace brivane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// One channel's count of bytes sent but not yet acknowledged by the page.
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t in_flight = 0;
  bool closed = false;
};

constexpr std::size_t kBatchBytes = 262144;

struct Frame {
  std::vector<std::uint8_t> bytes;
  bool text = false;
};

bool valid_session(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

}  // namespace

struct ChannelServer::Impl : std::enable_shared_from_this<ChannelServer::Impl> {
  class Connection;

  Impl(std::string s, std::string o, std::size_t w) : secret(std::move(s)), origin(std::move(o)), window(w) {}

  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::string secret, origin;
  std::size_t window;
  std::uint16_t port = 0;
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<Connection>> sessions;

  void accept();
};

class ChannelServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Impl> server, tcp::socket socket)
      : server_(std::move(server)), ws_(beast::tcp_stream(std::move(socket))) {}

  void start() {
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
    parser_.header_limit(16 * 1024);
    parser_.body_limit(0);
    http::async_read(beast::get_lowest_layer(ws_), buffer_, parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_request(ec); });
  }

  // Queues a frame to the page; false once the connection is gone.
  bool enqueue(std::shared_ptr<Frame> frame) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(frame));
    if (!writing_) {
      writing_ = true;
      asio::post(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
    }
    return true;
  }

  std::shared_ptr<ChannelState> channel_state(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    auto& state = channels_[id];
    if (!state) state = std::make_shared<ChannelState>();
    return state;
  }

 private:
  bool request_allowed(const http::request<http::empty_body>& req) const {
    if (!websocket::is_upgrade(req)) return false;
    if (req.target() != "/" + server_->secret) return false;
    if (req[http::field::origin] != server_->origin) return false;
    return req[http::field::host] == "127.0.0.1:" + std::to_string(server_->port);
  }

  void on_request(beast::error_code ec) {
    if (ec) return;
    const auto& req = parser_.get();
    if (!request_allowed(req)) {
      auto res = std::make_shared<http::response<http::string_body>>(http::status::forbidden, req.version());
      res->set(http::field::content_type, "text/plain");
      res->body() = "Forbidden";
      res->keep_alive(false);
      res->prepare_payload();
      http::async_write(beast::get_lowest_layer(ws_), *res, [self = shared_from_this(), res](beast::error_code, std::size_t) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      });
      return;
    }
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(64 * 1024);
    ws_.auto_fragment(false);  // one frame per message: the page gets each message in one piece
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->fail();
      self->read_next();
    });
  }

  void read_next() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->fail();
      self->on_message();
      self->in_.consume(self->in_.size());
      self->read_next();
    });
  }

  void on_message() {
    auto data = static_cast<const std::uint8_t*>(in_.cdata().data());
    std::size_t size = in_.size();
    if (ws_.got_text()) {
      std::string text(reinterpret_cast<const char*>(data), size);
      if (!session_.empty() || text.rfind("hello ", 0) != 0) return;
      std::string session = text.substr(6);
      if (!valid_session(session)) return;
      {
        std::lock_guard lock(server_->mutex);
        auto& slot = server_->sessions[session];
        if (slot.lock()) return;  // a session belongs to one page
        slot = weak_from_this();
      }
      session_ = session;
      auto frame = std::make_shared<Frame>();
      frame->text = true;
      const char ready[] = "ready";
      frame->bytes.assign(ready, ready + 5);
      enqueue(frame);
      return;
    }
    // Acknowledgements: any number of [u32 channel][u32 bytes] pairs.
    for (std::size_t off = 0; off + 8 <= size; off += 8) {
      std::uint32_t id, bytes;
      std::memcpy(&id, data + off, 4);
      std::memcpy(&bytes, data + off + 4, 4);
      std::shared_ptr<ChannelState> state;
      {
        std::lock_guard lock(mutex_);
        auto it = channels_.find(id);
        if (it != channels_.end()) state = it->second;
      }
      if (!state) continue;
      {
        std::lock_guard lock(state->mutex);
        state->in_flight -= std::min<std::size_t>(bytes, state->in_flight);
      }
      state->changed.notify_all();
    }
  }

  // Sends what is queued: a text frame alone, else as many queued channel messages as fit in one
  // frame of up to kBatchBytes, so a page that reads slower than the sender gets fewer, larger
  // frames instead of paying the per-frame cost for each message.
  void write_next() {
    std::vector<std::shared_ptr<Frame>> batch;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || closed_) {
        writing_ = false;
        return;
      }
      std::size_t bytes = 0;
      do {
        bytes += queue_.front()->bytes.size();
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      } while (!batch.front()->text && !queue_.empty() && !queue_.front()->text &&
               bytes + queue_.front()->bytes.size() <= kBatchBytes);
    }
    std::vector<asio::const_buffer> buffers;
    for (auto& f : batch) buffers.push_back(asio::buffer(f->bytes));
    ws_.text(batch.front()->text);
    ws_.async_write(buffers, [self = shared_from_this(), batch = std::move(batch)](beast::error_code ec, std::size_t) {
      if (ec) return self->fail();
      self->write_next();
    });
  }

  void fail() {
    std::unordered_map<std::uint32_t, std::shared_ptr<ChannelState>> channels;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      queue_.clear();
      channels.swap(channels_);
    }
    for (auto& [id, state] : channels) {
      {
        std::lock_guard lock(state->mutex);
        state->closed = true;
      }
      state->changed.notify_all();
    }
    if (!session_.empty()) {
      std::lock_guard lock(server_->mutex);
      auto it = server_->sessions.find(session_);
      if (it != server_->sessions.end() && it->second.lock().get() == this) server_->sessions.erase(it);
    }
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  std::shared_ptr<Impl> server_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  beast::flat_buffer in_;
  http::request_parser<http::empty_body> parser_;
  std::string session_;
  std::mutex mutex_;
  std::deque<std::shared_ptr<Frame>> queue_;
  bool writing_ = false;
  bool closed_ = false;
  std::unordered_map<std::uint32_t, std::shared_ptr<ChannelState>> channels_;
};

void ChannelServer::Impl::accept() {
  acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<Connection>(self, std::move(socket))->start();
    }
    if (self->acceptor.is_open()) self->accept();
  });
}

namespace {

class SocketChannel : public Channel {
 public:
  SocketChannel(std::weak_ptr<ChannelServer::Impl::Connection> conn, std::shared_ptr<ChannelState> state,
                std::uint32_t id, std::size_t window)
      : conn_(std::move(conn)), state_(std::move(state)), id_(id), window_(window) {}

  bool send(const std::uint8_t* data, std::size_t size) override {
    if (size > 0xffffffffu) return false;
    auto conn = conn_.lock();
    if (!conn) return false;
    {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] {
        return state_->closed || state_->in_flight == 0 || state_->in_flight + size <= window_;
      });
      if (state_->closed) return false;
      state_->in_flight += size;
    }
    auto frame = std::make_shared<Frame>();
    frame->bytes.resize(8 + size);
    std::uint32_t head[2] = {id_, static_cast<std::uint32_t>(size)};
    std::memcpy(frame->bytes.data(), head, 8);
    if (size) std::memcpy(frame->bytes.data() + 8, data, size);
    return conn->enqueue(std::move(frame));
  }

 private:
  std::weak_ptr<ChannelServer::Impl::Connection> conn_;
  std::shared_ptr<ChannelState> state_;
  std::uint32_t id_;
  std::size_t window_;
};

}  // namespace

ChannelServer::ChannelServer(std::string secret, std::string origin, std::size_t window_bytes)
    : impl_(std::make_shared<Impl>(std::move(secret), std::move(origin), window_bytes)) {}

ChannelServer::~ChannelServer() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string ChannelServer::start() {
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec.message();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept();
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
  return {};
}

std::uint16_t ChannelServer::port() const { return impl_->port; }

ChannelPtr ChannelServer::channel(const std::string& session, std::uint64_t id) {
  if (id > 0xffffffffu) return nullptr;
  std::shared_ptr<Impl::Connection> conn;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->sessions.find(session);
    if (it != impl_->sessions.end()) conn = it->second.lock();
  }
  if (!conn) return nullptr;
  auto state = conn->channel_state(static_cast<std::uint32_t>(id));
  if (!state) return nullptr;
  return std::make_shared<SocketChannel>(conn, std::move(state), static_cast<std::uint32_t>(id), impl_->window);
}

}  // namespace brivane
