/*
 * Builds the constant description of the program and decides which shell commands and URLs its
 * pages may use. build_app_context joins the grant table into full command names and hands them,
 * with the window and URL patterns, to a PermissionList. That list has no method that changes it
 * afterwards; its two checks share glob_match, one for window labels and one for addresses.
 */
#include "platform/gtk/app_context.hpp"

#include <regex>
#include <stdexcept>

namespace brivane {

// Matches the whole text, case-sensitively, without recursion: on a mismatch it goes back to the
// latest "*" and lets it take one more character. For "a*bc" and "abbc", the star first takes
// nothing, "b" matches, then "c" fails against the second "b"; the star takes the first "b" and
// "bc" matches the rest.
bool glob_match(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      // The star starts with an empty run; mark is where the text after that run begins.
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Leftover stars stand for empty runs, so "screenshot-overlay*" also matches
  // "screenshot-overlay".
  return pi == p.size();
}

PermissionList::PermissionList(std::set<std::string> commands, std::vector<std::string> window_patterns,
                               std::vector<std::string> opener_url_patterns)
    : commands_(std::move(commands)),
      window_patterns_(std::move(window_patterns)),
      opener_url_patterns_(std::move(opener_url_patterns)) {}

// Three conditions must hold: a local page, an exact command name (no globbing) and one matching
// window pattern. With no patterns nothing is allowed.
bool PermissionList::allows(const std::string& command, const std::string& window_label, bool local_page) const {
  if (!local_page || !commands_.count(command)) return false;
  for (const auto& pattern : window_patterns_)
    if (glob_match(pattern, window_label)) return true;
  return false;
}

// The scheme's case counts, as the patterns are lower case; the bridge script sends URL.href,
// whose scheme the browser has already lowercased. A "file:" address matches none of the built-in
// patterns.
bool PermissionList::opener_allows(std::string_view url) const {
  for (const auto& pattern : opener_url_patterns_)
    if (glob_match(pattern, url)) return true;
  return false;
}

namespace {

// The commands the capability grants, by service.
const std::vector<std::pair<const char*, std::vector<const char*>>>& granted_commands() {
  // A name added here is granted to every window pattern at once, the overlays included;
  // PermissionList refuses a name that is absent.
  static const std::vector<std::pair<const char*, std::vector<const char*>>> granted = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size", "create_webview",
        "webview_close", "set_webview_position", "set_webview_size", "set_webview_auto_resize"}},
      {"window",
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
        "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
        "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize", "close", "minimize",
        "toggle_maximize", "start_dragging", "set_fullscreen", "set_decorations"}},
      {"deep-link", {"get_current"}},
      {"dialog", {"open"}},
      {"drag", {"start_drag"}},
      {"global-shortcut", {"register", "unregister"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"process", {"exit", "restart"}},
      {"updater", {"check", "download", "install", "download_and_install"}},
  };
  return granted;
}

}  // namespace

AppContext build_app_context() {
  // The values below are constants; the version and the window patterns are still checked, so a
  // mistyped constant stops the start instead of running with a wrong context.
  static const std::regex semver(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$)");
  std::set<std::string> commands;
  // Service "window" and name "close" become "plugin:window|close", the form in which
  // PermissionList::allows looks commands up.
  for (const auto& [service, names] : granted_commands())
    for (const char* name : names) commands.insert(std::string("plugin:") + service + "|" + name);
  std::vector<std::string> windows = {"main", "screenshot-overlay*"};
  for (const auto& w : windows)
    if (w.empty()) throw std::runtime_error("invalid window pattern");
  // The values fill AppContext by position, so reordering its string fields would swap them
  // without a compile error.
  AppContext ctx{"Brivane", "1.0.1", "com.orlo.brivane-desktop", "brivane", WindowConfig{},
                 PermissionList(std::move(commands), std::move(windows),
                                {"mailto:*", "tel:*", "http://*", "https://*"})};
  // The match covers the whole text: "1.0.1" passes, while "1.0", "01.0.1" and "1.0.1-beta" throw.
  if (!std::regex_match(ctx.version, semver)) throw std::runtime_error("invalid version " + ctx.version);
  return ctx;
}

}  // namespace brivane
