#include "platform/gtk/channel_server.hpp"

#include <algorithm>
#include <chrono>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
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

#include "shell/guarded.hpp"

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

using Clock = std::chrono::steady_clock;

// Frame buffers kept for reuse, so a steady stream allocates nothing.
constexpr std::size_t kSpareFrames = 4;

bool valid_session(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

}  // namespace

struct ChannelServer::Impl : std::enable_shared_from_this<ChannelServer::Impl> {
  class Connection;

  Impl(std::string s, std::string o, Options opts)
      : secret(std::move(s)), origin(std::move(o)), options(opts) {}

  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::string secret, origin;
  Options options;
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

  // Queues one channel message to the page, copied into the frame being filled; false once the
  // connection is gone.
  bool enqueue(std::uint32_t channel, const std::uint8_t* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (frames_.empty() ||
        (!frames_.back().empty() && frames_.back().size() + 8 + size > server_->options.frame_bytes)) {
      if (spare_.empty()) {
        frames_.emplace_back();
      } else {
        frames_.push_back(std::move(spare_.back()));
        spare_.pop_back();
      }
    }
    auto& frame = frames_.back();
    if (frame.empty()) {
      frame.reserve(std::max(server_->options.frame_bytes, 8 + size));
      filling_since_ = Clock::now();
    }
    std::uint32_t head[2] = {channel, static_cast<std::uint32_t>(size)};
    auto* h = reinterpret_cast<const std::uint8_t*>(head);
    frame.insert(frame.end(), h, h + 8);
    frame.insert(frame.end(), data, data + size);
    if (holding_ && (frames_.size() > 1 || frame.size() >= hold_bytes())) {
      holding_ = false;  // the held frame is worth its cost now
      asio::post(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
    }
    start_writing();
    return true;
  }

  // Queues a text frame to the page, after everything queued before it.
  void enqueue_text(std::string text) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    texts_.emplace_back(frames_.size(), std::move(text));
    frames_.emplace_back();  // later messages go into a new frame, after the text
    start_writing();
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
      enqueue_text("ready");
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

  // Called with mutex_ held: makes sure a write is under way.
  void start_writing() {
    if (writing_) return;
    writing_ = true;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
  }

  std::size_t hold_bytes() const { return server_->options.frame_bytes / 4; }

  // Writes the oldest queued frame; one write at a time, each frame whole. While a frame is on its
  // way the senders fill the next one, so a page that reads slower than the sender gets fewer,
  // larger frames. The web view pays a high fixed cost per frame (about a millisecond in each of
  // its network and page processes), so while output streams (the last frame went out less than
  // the hold time ago) a small frame is held until it is a quarter of the frame size or the hold
  // time has passed since its first message. Output after a pause (a key's echo, a prompt) goes
  // out at once.
  void write_next() {
    bool text = false;
    Clock::time_point hold_until{};
    {
      std::lock_guard lock(mutex_);
      if (!out_.empty() && spare_.size() < kSpareFrames && out_.capacity() <= 2 * server_->options.frame_bytes) {
        out_.clear();
        spare_.push_back(std::move(out_));
      }
      out_ = {};
      out_text_.clear();
      holding_ = false;
      for (;;) {
        if (closed_ || frames_.empty()) {
          writing_ = false;
          return;
        }
        if (!texts_.empty() && texts_.front().first == 0) {
          text = true;
          out_text_ = std::move(texts_.front().second);
          texts_.pop_front();
          break;
        }
        if (frames_.size() == 1 && texts_.empty() && !frames_.front().empty() &&
            frames_.front().size() < hold_bytes() && server_->options.hold.count() > 0) {
          auto now = Clock::now();
          if (now - last_write_ < server_->options.hold && now - filling_since_ < server_->options.hold) {
            holding_ = true;
            hold_until = filling_since_ + server_->options.hold;
            break;
          }
        }
        out_ = std::move(frames_.front());
        frames_.pop_front();
        for (auto& t : texts_) --t.first;
        if (!out_.empty()) break;
      }
      if (!text && !holding_) last_write_ = Clock::now();
    }
    if (hold_until != Clock::time_point{}) {
      // Re-arming cancels an earlier wait; whichever of the timer and a sender that fills the
      // frame clears holding_ first writes it.
      hold_timer_.expires_at(hold_until);
      hold_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        {
          std::lock_guard lock(self->mutex_);
          if (!self->holding_) return;
          self->holding_ = false;
        }
        self->write_next();
      });
      return;
    }
    ws_.text(text);
    auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->fail();
      self->write_next();
    };
    if (text)
      ws_.async_write(asio::buffer(out_text_), std::move(done));
    else
      ws_.async_write(asio::buffer(out_), std::move(done));
  }

  void fail() {
    std::unordered_map<std::uint32_t, std::shared_ptr<ChannelState>> channels;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      holding_ = false;
      frames_.clear();
      texts_.clear();
      spare_.clear();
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
    hold_timer_.cancel();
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
  // Binary frames waiting, oldest first; the last one is being filled. texts_ holds text frames,
  // each with the number of binary frames to send before it.
  std::deque<std::vector<std::uint8_t>> frames_;
  std::deque<std::pair<std::size_t, std::string>> texts_;
  std::vector<std::vector<std::uint8_t>> spare_;
  // The frame being written (only the socket's thread touches these while writing_).
  std::vector<std::uint8_t> out_;
  std::string out_text_;
  bool writing_ = false;
  // A small frame is held back for more (see write_next); hold_timer_ ends the wait.
  bool holding_ = false;
  Clock::time_point filling_since_{}, last_write_{};
  asio::steady_timer hold_timer_{ws_.get_executor()};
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
    return conn->enqueue(id_, data, size);
  }

 private:
  std::weak_ptr<ChannelServer::Impl::Connection> conn_;
  std::shared_ptr<ChannelState> state_;
  std::uint32_t id_;
  std::size_t window_;
};

}  // namespace

ChannelServer::ChannelServer(std::string secret, std::string origin, Options options)
    : impl_(std::make_shared<Impl>(std::move(secret), std::move(origin), options)) {
  impl_->options.frame_bytes = std::max<std::size_t>(impl_->options.frame_bytes, 1);
}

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
  impl_->thread = std::thread([impl = impl_] {
    // A handler that throws ends only its own connection's work; the server runs on.
    for (bool done = false; !done;) run_guarded("channel server", [&] {
      impl->io.run();
      done = true;
    });
  });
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
  return std::make_shared<SocketChannel>(conn, std::move(state), static_cast<std::uint32_t>(id), impl_->options.window_bytes);
}

}  // namespace brivane
