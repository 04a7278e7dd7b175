#pragma once
// Global shortcuts: X11 key grabs (keybinder) that report presses and releases even while another
// program has the focus. GTK thread only.
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace brivane {

class GlobalShortcuts {
 public:
  // Called with the shortcut as it was registered and "Pressed" or "Released".
  using Handler = std::function<void(const std::string& shortcut, const char* state)>;

  explicit GlobalShortcuts(Handler handler);
  ~GlobalShortcuts();

  // Grabs the shortcut ("CommandOrControl+Shift+Space"); the error text when it cannot.
  std::optional<std::string> add(const std::string& shortcut);
  // Releases it (nothing to do when it is not registered).
  std::optional<std::string> remove(const std::string& shortcut);

  // The keybinder form of a shortcut ("<Control><Shift>space"), or nothing when it does not parse.
  static std::optional<std::string> accelerator(const std::string& shortcut);

  struct Grab;

 private:
  Handler handler_;
  std::map<std::string, Grab*> grabs_;
  bool filter_installed_ = false;
};

}  // namespace brivane
