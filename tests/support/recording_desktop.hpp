#pragma once
// A desktop without windows for an App in a test's (or a fuzz target's) own process: the events
// the core sends are kept for the caller to take.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop.hpp"

namespace brivane::testing {

// The desktop of an in-process App: no windows; events are kept for the test to take.
class RecordingDesktop : public Desktop {
 public:
  void emit_event(const std::string& name, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(name, payload_json);
    changed_.notify_all();
  }
  std::optional<std::string> eval_script(const std::string& label, const std::string&) override {
    return "WebView '" + label + "' not found";
  }
  std::vector<std::string> webview_labels() override { return {}; }
  void show_main_window() override {}
  std::optional<std::string> open_url(const std::string&) override { return "no desktop"; }

  // The payload text of the next event of this name, taken from the kept ones.
  std::optional<std::string> wait_event(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
      for (auto it = events_.begin(); it != events_.end(); ++it)
        if (it->first == name) {
          found = it->second;
          events_.erase(it);
          return true;
        }
      return false;
    });
    return found;
  }

  // Drops every kept event.
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::string, std::string>> events_;
};

}  // namespace brivane::testing
