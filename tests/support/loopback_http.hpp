#pragma once
// A small HTTP server on 127.0.0.1 for tests and benchmarks: serves bodies by path, each request
// on a thread of its own.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace brivane::testing {

// Serves files by path on 127.0.0.1; a path in `stall` sends its headers and a few bytes, then
// nothing.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    running_ = false;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void put(const std::string& path, std::string body, bool stall = false) {
    std::lock_guard lock(mutex_);
    files_[path] = {std::move(body), stall};
  }

 private:
  void serve() {
    while (running_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::thread([this, c] { answer(c); }).detach();
    }
  }
  void answer(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string path = request.substr(4, request.find(' ', 4) - 4);
    std::pair<std::string, bool> file;
    bool found;
    {
      std::lock_guard lock(mutex_);
      found = files_.count(path) > 0;
      if (found) file = files_[path];
    }
    std::string head = found ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file.first.size()) + "\r\n\r\n"
                             : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
    if (found && file.second) {
      ::send(c, file.first.data(), 10, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::seconds(5));
    } else if (found) {
      ::send(c, file.first.data(), file.first.size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> running_{true};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, bool>> files_;
};

}  // namespace brivane::testing
