#pragma once
// The windowed desktop on GTK 3 and WebKitGTK 4.1: window "main" with the program's page, the
// child web views above it, the bridge to the program's pages (commands, events, channels) and
// the shell's services. Everything here runs on the GTK loop unless a method says otherwise.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/gtk/app_context.hpp"
#include "platform/gtk/ui_queue.hpp"
#include "shell/event_queue.hpp"
#include "shell/update_service.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace brivane {

class App;
class ChannelServer;
class GlobalShortcuts;

struct DesktopOptions {
  bool automation = false;               // WebKit automation (WebDriver) is allowed
  bool bench = false;                    // the bridge benchmarks' commands exist
  std::vector<std::string> argv;         // the launch's arguments (for a restart)
  std::function<void()> before_restart;  // lets go of what the next instance needs
  std::string program_path;              // the program's file as resolved at start (a restart runs it)
};

// The page origin of the program's own pages.
inline constexpr const char* kPageScheme = "brivane-app";
inline constexpr const char* kPageOrigin = "brivane-app://localhost";

class GtkDesktop final : public Desktop {
 public:
  // A shell service's answer: ok with a JSON value, or rejected with an error text.
  using Respond = std::function<void(bool ok, const nlohmann::json& value)>;

  explicit GtkDesktop(DesktopOptions options);
  ~GtkDesktop() override;

  // Takes the program's events from here on, as fast as the page runs them. On the GTK loop.
  void attach(App& app);
  // The application context, once built (before start()).
  void set_context(const AppContext& context) { context_ = &context; }

  // Starts the web context, the channel socket and the services; the error text when it cannot.
  std::string start();
  // Creates window "main" with its page (once; later calls do nothing); the error text when it cannot.
  std::string create_main_window();

  // Desktop (any thread)
  void emit_event(const std::string& name, const std::string& payload_json) override;
  std::optional<std::string> eval_script(const std::string& label, const std::string& script) override;
  std::vector<std::string> webview_labels() override;
  void show_main_window() override;
  std::optional<std::string> open_url(const std::string& url) override;

  // Region capture's windows (screenshot_overlays.cpp); any thread but the GTK loop.
  MonitorList monitors() override;
  std::string open_screenshot_overlays(const std::vector<OverlayWindow>& windows) override;
  void close_screenshot_overlays() override;

  struct PageView;
  struct ChildView;
  struct OverlayView;

 private:
  friend struct DesktopCallbacks;

  // `reply_string`, when given, takes an answer that is one plain string as it is (see Invocation).
  void on_page_message(PageView& page, const std::string& message, std::function<void(bool, std::string)> reply,
                       std::function<void(std::string)> reply_string = nullptr);
  void shell_call(PageView& page, bool local, const std::string& name, const nlohmann::json& args, Respond respond);
  void window_call(const std::string& command, const nlohmann::json& args, const std::string& name, Respond respond);
  void webview_call(const std::string& command, const nlohmann::json& args, const std::string& name,
                    Respond respond);
  bool bench_call(PageView& page, const std::string& name, const std::string& payload, const std::string& session,
                  std::function<void(bool, std::string)> reply);
  void flush_events();
  // The page has run an event script: the next events may go.
  void events_run();
  // Moves the events that wait into the next script: when the page is ready for more (no script
  // running), as their pace allows; before an answer, while one runs too, those `how` says.
  void drain_events();
  void drain_events(EventQueue::Take how);
  void wake_when_due();
  bool page_is_own(WebKitWebView* view) const;
  void remember_labels();
  // A web view of the program's pages with the bridge, for the page record given.
  WebKitWebView* new_page_view(PageView& page);
  // Overlay windows, on the GTK loop (screenshot_overlays.cpp).
  std::string build_overlay(const OverlayWindow& spec, std::unique_ptr<ScreenImage> backdrop, bool grab);
  void destroy_overlays();
  void overlay_gone(OverlayView* overlay);
  // Runs the job on the GTK loop and waits for it, at most `timeout`; false when it did not run in time.
  bool run_on_loop(std::function<void()> job, std::chrono::milliseconds timeout);
  // Opens the folder of the file at `path` and shows the file (reveal.cpp); the error text.
  static std::optional<std::string> reveal_item(const std::string& path);

  const AppContext* context_ = nullptr;
  DesktopOptions options_;
  App* app_ = nullptr;
  UiQueue ui_;
  std::unique_ptr<UpdateService> updater_;
  std::string call_secret_;
  std::string socket_secret_;
  std::unique_ptr<ChannelServer> channels_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  WebKitWebContext* web_context_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  std::unique_ptr<PageView> main_page_;
  std::vector<std::unique_ptr<ChildView>> children_;
  std::vector<std::unique_ptr<OverlayView>> overlays_;
  std::string pending_events_;
  int events_in_flight_ = 0;  // event scripts the page has not finished yet
  unsigned pace_timer_ = 0;   // the GLib timeout taking text left waiting for its pace
  EventQueue::Clock::time_point pace_due_;
  bool fullscreen_ = false;
  bool maximized_ = false;

  std::mutex labels_mutex_;
  std::set<std::string> labels_;
};

}  // namespace brivane
