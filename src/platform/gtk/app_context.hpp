#pragma once
// The application context: the constant description of the program that the desktop needs before
// its loop starts (identity, window "main", link scheme, the permission list of the shell's
// services). Built once, on a thread of its own, at start.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brivane {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Brivane";
  std::string page = "index.html";
  int width = 1280, height = 832;
  int min_width = 900, min_height = 600;
  bool decorations = false;
};

// What the shell's services may do, and for which windows: one capability granted to windows
// "main" and "screenshot-overlay*", for the program's own pages only.
class PermissionList {
 public:
  PermissionList(std::set<std::string> commands, std::vector<std::string> window_patterns,
                 std::vector<std::string> opener_url_patterns);

  // True when the full command name ("plugin:window|close") may run for that window's page.
  bool allows(const std::string& command, const std::string& window_label, bool local_page) const;
  // True when the opener may open this URL (its global scope).
  bool opener_allows(std::string_view url) const;
  std::size_t size() const { return commands_.size(); }

 private:
  std::set<std::string> commands_;
  std::vector<std::string> window_patterns_;
  std::vector<std::string> opener_url_patterns_;
};

struct AppContext {
  std::string product_name = "Brivane";
  std::string version = "1.0.1";
  std::string identifier = "com.orlo.brivane-desktop";
  std::string link_scheme = "brivane";
  WindowConfig window;
  PermissionList permissions;
};

// Builds the whole context; throws std::runtime_error when a built-in value does not parse.
AppContext build_app_context();

// Glob match with "*" (any run of characters) and "?" (one character).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace brivane
