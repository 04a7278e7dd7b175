#pragma once
// What the core asks of the desktop it runs in. The windowed program implements this on GTK and
// WebKitGTK (src/platform/gtk); the headless host implements it without windows (src/host).
//
// To add an operation: declare it here with one line on what it does, implement it in both
// desktops (a missing one is a compile error), and call it from the core through App::desktop().
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.hpp"

namespace brivane {

struct WebviewBounds {
  double x = 0, y = 0, width = 0, height = 0;  // logical pixels inside the window
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Sends an event with a JSON payload to every page of the program (never to foreign pages).
  virtual void emit_event(const std::string& name, const std::string& payload_json) = 0;

  // Runs a script in the web view with this label; the error text when it cannot.
  virtual std::optional<std::string> eval_script(const std::string& label, const std::string& script) = 0;

  // Labels of the web views that exist (the window pages and the child web views).
  virtual std::vector<std::string> webview_labels() = 0;

  // Shows window "main" and gives it the focus (second launch hand-over).
  virtual void show_main_window() = 0;

  // Opens an address with the system's default program; the error text when it cannot.
  virtual std::optional<std::string> open_url(const std::string& url) = 0;

  // Region capture. The defaults serve a desktop without windows: the X server's monitors and
  // pixels whenever DISPLAY is set, and no overlay windows (desktop.cpp).
  virtual MonitorList monitors();
  virtual VirtualScreen virtual_screen();
  virtual Capture capture_screen(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
  // Builds the overlay windows in order and waits for them; stops at the first that cannot be
  // built (those built stay open) and answers its error text, else an empty text. Never called
  // on the desktop's own loop.
  virtual std::string open_screenshot_overlays(const std::vector<OverlayWindow>& windows);
  // Closes every overlay window and returns once the X server no longer shows them.
  virtual void close_screenshot_overlays();
};

}  // namespace brivane
