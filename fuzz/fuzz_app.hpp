#pragma once
// An App for fuzz targets that need the core running: no windows, its own data folder, and the
// events it sends kept for the target to look at.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/desktop.hpp"
#include "shell/app.hpp"
#include "shell/startup.hpp"

namespace brivane::fuzz {

class KeepingDesktop : public Desktop {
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

  std::vector<std::pair<std::string, std::string>> take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// The one App of a fuzz process, made on first use (after the private data folder is set).
struct FuzzApp {
  KeepingDesktop desktop;
  std::unique_ptr<App> app;
  FuzzApp() {
    private_data_home();
    app = std::make_unique<App>(desktop);
    register_managed_states(*app);
  }
  static FuzzApp& get() {
    // Never destroyed: libFuzzer may end the process from any thread.
    static FuzzApp* one = new FuzzApp;
    return *one;
  }
};

}  // namespace brivane::fuzz
