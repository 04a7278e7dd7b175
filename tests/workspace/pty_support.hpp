#pragma once
// Helpers of the terminal tests: a channel that collects (and can hold back) what a session sends,
// an application core in this process, standard error captured for a host, process checks.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/channel.hpp"
#include "platform/desktop.hpp"
#include "shell/app.hpp"
#include "shell/startup.hpp"

namespace brivane::testing {

// Collects every message; while `limit` bytes are held it blocks, like a page that has not yet
// consumed what it was sent.
class CollectingChannel : public Channel {
 public:
  bool send(const std::uint8_t* data, std::size_t size) override {
    std::unique_lock lock(mutex_);
    if (bytes_.size() >= limit_) {
      blocked_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return bytes_.size() < limit_; });
      blocked_ = false;
    }
    bytes_.append(reinterpret_cast<const char*>(data), size);
    ++chunks_;
    largest_chunk_ = std::max(largest_chunk_, size);
    changed_.notify_all();
    return true;
  }

  void set_limit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
    changed_.notify_all();
  }

  std::string bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  std::size_t chunks() {
    std::lock_guard lock(mutex_);
    return chunks_;
  }
  std::size_t largest_chunk() {
    std::lock_guard lock(mutex_);
    return largest_chunk_;
  }

  // Waits until the collected bytes satisfy the predicate; true when they did in time.
  bool wait_for(const std::function<bool(const std::string&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(bytes_); });
  }
  // Waits until a send is held back by the limit.
  bool wait_blocked(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return blocked_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string bytes_;
  std::size_t limit_ = SIZE_MAX;
  std::size_t chunks_ = 0;
  std::size_t largest_chunk_ = 0;
  bool blocked_ = false;
};

class QuietDesktop : public Desktop {
 public:
  void emit_event(const std::string&, const std::string&) override {}
  std::optional<std::string> eval_script(const std::string& label, const std::string&) override {
    return "WebView '" + label + "' not found";
  }
  std::vector<std::string> webview_labels() override { return {}; }
  void show_main_window() override {}
  std::optional<std::string> open_url(const std::string&) override { return "No desktop"; }
};

// The program's core in this process, with its managed states registered.
struct InProcessApp {
  QuietDesktop desktop;
  App app{desktop};
  InProcessApp() { register_managed_states(app); }
};

// True while the process exists and is not a zombie.
inline bool process_alive(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// True when no process of this id exists any more, not even as a zombie (it was reaped).
inline bool process_gone(long pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Polls the condition until it holds or the time is up.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace brivane::testing
