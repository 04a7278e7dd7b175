/*
 * Keeps one running instance per user with a lock file and a Unix socket beside it. A launch first
 * tries to pass its arguments and working directory over the socket as JSON; if nobody replies it
 * tries the lock, and the holder goes on to listen. On the listening side GIO callbacks gather a
 * message until the sender's end of stream, reply and call the stored handler. The calls belong in
 * the order hand_over_or_acquire, listen, release.
 */
#include "platform/gtk/single_instance.hpp"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

namespace brivane {

namespace {

// 1 MiB, 1,048,576 bytes: a message that would grow past it is dropped without a reply, so its
// sender counts as not handed over.
constexpr std::size_t kMaxMessage = 1 << 20;

// An empty variable counts as unset. The fallback directory is shared by all users, so the user id
// goes into the name: "x" for user 1000 gives /tmp/x-1000.sock.
std::string socket_path(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/" + identifier + ".sock";
  return "/tmp/" + identifier + "-" + std::to_string(::getuid()) + ".sock";
}

// Returns a connected descriptor that the caller must close, or -1 on any failure. A path must
// leave room for its terminating null, since it is copied whole into the fixed-size address.
int connect_to(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// State of one connection across its asynchronous reads. It owns a reference to the connection but
// only borrows the handler; finish() ends both the reference and the record.
struct Reading {
  SingleInstance::Handler* handler;
  GSocketConnection* connection;
  std::string data;
  char buffer[4096];
};

void finish(Reading* r) {
  g_object_unref(r->connection);
  delete r;
}

void on_read(GObject* stream, GAsyncResult* result, gpointer p) {
  auto* r = static_cast<Reading*>(p);
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
  if (n > 0 && r->data.size() + static_cast<std::size_t>(n) <= kMaxMessage) {
    r->data.append(r->buffer, static_cast<std::size_t>(n));
    g_input_stream_read_async(G_INPUT_STREAM(stream), r->buffer, sizeof(r->buffer), G_PRIORITY_DEFAULT, nullptr,
                              on_read, r);
    return;
  }
  // Zero bytes means the sender has closed its writing side, so the text is complete. A read error
  // or an oversized message skips this and gets no reply.
  if (n == 0) {
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // falls through to finish().
    auto msg = nlohmann::json::parse(r->data, nullptr, false);
    std::vector<std::string> args;
    std::string cwd;
    if (msg.is_object()) {
      if (auto it = msg.find("args"); it != msg.end() && it->is_array())
        for (const auto& a : *it)
          if (a.is_string()) args.push_back(a.get<std::string>());
      if (auto it = msg.find("cwd"); it != msg.end() && it->is_string()) cwd = it->get<std::string>();
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(r->connection));
      // The reply goes out before the handler runs, so the sender need not wait for the handler's
      // work.
      g_output_stream_write_all(out, "ok\n", 3, nullptr, nullptr, nullptr);
      (*r->handler)(std::move(args), std::move(cwd));
    }
  }
  finish(r);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer p) {
  // Only a launch by the same user may hand over.
  GCredentials* creds = g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
  bool same_user = creds && g_credentials_get_unix_user(creds, nullptr) == ::getuid();
  if (creds) g_object_unref(creds);
  if (!same_user) return TRUE;
  // The extra reference keeps the connection open after this signal handler returns, while reads
  // are pending.
  auto* r = new Reading{static_cast<SingleInstance::Handler*>(p), G_SOCKET_CONNECTION(g_object_ref(connection)), {}, {}};
  g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(connection)), r->buffer, sizeof(r->buffer),
                            G_PRIORITY_DEFAULT, nullptr, on_read, r);
  return TRUE;
}

}  // namespace

SingleInstance::SingleInstance(std::string identifier) : path_(socket_path(identifier)) {}

SingleInstance::~SingleInstance() { release(); }

// True only when a reply came back; a failed connection, an incomplete send or a close without
// reply gives false.
bool SingleInstance::hand_over(const std::vector<std::string>& args) {
  int fd = connect_to(path_);
  if (fd < 0) return false;
  char cwd[PATH_MAX];
  nlohmann::json msg = {{"args", args}, {"cwd", ::getcwd(cwd, sizeof(cwd)) ? cwd : ""}};
  // Arguments may hold bytes that are not UTF-8; replacing them keeps dump from throwing.
  std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  bool sent = true;
  for (std::size_t off = 0; off < text.size();) {
    ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      sent = false;
      break;
    }
    off += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char reply[8];
  // The half-close above lets the listener see the end of the message while this direction stays
  // open for its reply. Any byte received counts as acceptance.
  ssize_t n = sent ? ::recv(fd, reply, sizeof(reply), 0) : -1;
  ::close(fd);
  return n > 0;
}

// The kernel drops the lock when its holder's process ends, so a leftover lock file blocks nobody.
// Close-on-exec keeps started programs from inheriting it.
bool SingleInstance::acquire() {
  if (lock_fd_ >= 0) return true;
  int fd = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // No lock can be had here at all: run, as the only guard left is the socket.
    std::fprintf(stderr, "single instance: %s.lock: %s\n", path_.c_str(), std::strerror(errno));
    return true;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  lock_fd_ = fd;
  return true;
}

// True means another instance took the arguments; false with an empty error means this one should
// run. With a limit of 100 ms and 25 ms pauses, it makes about five attempts.
bool SingleInstance::hand_over_or_acquire(const std::vector<std::string>& args, std::string& error,
                                          std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (hand_over(args)) return true;
    if (acquire()) return false;
    // Another launch holds the lock and is not listening yet: it will be soon.
    if (std::chrono::steady_clock::now() >= deadline) {
      error = "another instance holds " + path_ + ".lock but does not answer";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

std::string SingleInstance::listen(Handler handler) {
  handler_ = std::move(handler);
  // Only the lock's holder gets here, so a socket already there was left by an instance that
  // ended without removing it.
  ::unlink(path_.c_str());
  GError* error = nullptr;
  GSocketAddress* address = g_unix_socket_address_new(path_.c_str());
  GSocketService* service = g_socket_service_new();
  // The socket file is created with access for its owner alone. The mask applies to the whole
  // process, so it is restored straight after the bind.
  mode_t old = ::umask(0077);
  gboolean ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                              G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  ::umask(old);
  g_object_unref(address);
  if (!ok) {
    std::string text = error ? error->message : "cannot listen";
    g_clear_error(&error);
    g_object_unref(service);
    return text;
  }
  // The callback gets the address of the member, so this object must stay in place while the
  // service runs.
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &handler_);
  g_socket_service_start(service);
  service_ = service;
  return {};
}

// Both fields are reset, so the destructor may follow an explicit release. The socket file is
// removed only if this instance listened, which leaves another's socket alone.
void SingleInstance::release() {
  if (service_) {
    auto* service = static_cast<GSocketService*>(service_);
    g_socket_service_stop(service);
    g_socket_listener_close(G_SOCKET_LISTENER(service));
    g_object_unref(service);
    service_ = nullptr;
    ::unlink(path_.c_str());
  }
  // The lock goes last: whoever takes it next finds no socket of ours to trip over.
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace brivane
