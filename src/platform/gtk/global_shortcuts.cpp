/*
 * Turns shortcut texts into keybinder accelerators, grabs them through X11 and reports presses and
 * releases through one handler. add() parses the text, installs the root window filter the first
 * time it gets that far, binds the key and records the grab twice: in grabs_ under its text and in
 * all_grabs() for the filter. Presses come from keybinder through on_key, releases from the X
 * event filter; the grab's held flag links the two, so a key held down is reported once. A grab is
 * freed after keybinder and the list have let go of it.
 */
#include "platform/gtk/global_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace brivane {

struct GlobalShortcuts::Grab {
  // Points at the owner's handler_, so a grab must not outlive the GlobalShortcuts that made it.
  const Handler* handler;
  std::string shortcut;
  std::string accel;
  // Kept because a KeyRelease event carries a keycode, not the key symbol that the accelerator
  // names.
  unsigned keycode = 0;
  bool held = false;
};

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<std::string> key_name(const std::string& key) {
  static const std::map<std::string, std::string> names = {
      {"space", "space"},         {"enter", "Return"},          {"return", "Return"},
      {"escape", "Escape"},       {"esc", "Escape"},            {"tab", "Tab"},
      {"backspace", "BackSpace"}, {"delete", "Delete"},         {"insert", "Insert"},
      {"home", "Home"},           {"end", "End"},               {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},  {"up", "Up"},                 {"down", "Down"},
      {"left", "Left"},           {"right", "Right"},           {"arrowup", "Up"},
      {"arrowdown", "Down"},      {"arrowleft", "Left"},        {"arrowright", "Right"},
      {"backquote", "grave"},     {"minus", "minus"},           {"equal", "equal"},
      {"comma", "comma"},         {"period", "period"},         {"slash", "slash"},
      {"semicolon", "semicolon"}, {"quote", "apostrophe"},      {"bracketleft", "bracketleft"},
      {"bracketright", "bracketright"}, {"backslash", "backslash"}, {"printscreen", "Print"},
      {"pause", "Pause"},
  };
  std::string k = lower(key);
  if (auto it = names.find(k); it != names.end()) return it->second;
  // Browser style names: "KeyA" is lowered to "keya" and gives "a"; in the same way "Digit5" gives
  // "5" below.
  if (k.size() == 4 && k.rfind("key", 0) == 0 && std::isalpha(static_cast<unsigned char>(k[3])))
    return std::string(1, k[3]);
  if (k.size() == 6 && k.rfind("digit", 0) == 0 && std::isdigit(static_cast<unsigned char>(k[5])))
    return std::string(1, k[5]);
  if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0]))) return k;
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
      std::all_of(k.begin() + 1, k.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    // At most two digits reach stoi, so it cannot overflow. "F05" gives "F5"; "F25" is out of
    // range and falls through to nothing.
    int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

// All grabs, for the release filter on the root window.
std::vector<GlobalShortcuts::Grab*>& all_grabs() {
  static std::vector<GlobalShortcuts::Grab*> grabs;
  return grabs;
}

void on_key(const char*, void* data) {
  auto* grab = static_cast<GlobalShortcuts::Grab*>(data);
  if (grab->held) return;  // the key repeats while held
  grab->held = true;
  (*grab->handler)(grab->shortcut, "Pressed");
}

// The grab that keybinder holds also brings the key's release to the root window.
GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  // The modifiers are not compared, since they may be let go before the key itself. Two held
  // shortcuts on the same key are both reported.
  for (auto* grab : all_grabs()) {
    if (grab->held && grab->keycode == ev->xkey.keycode) {
      grab->held = false;
      (*grab->handler)(grab->shortcut, "Released");
    }
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

GlobalShortcuts::GlobalShortcuts(Handler handler) : handler_(std::move(handler)) {}

GlobalShortcuts::~GlobalShortcuts() {
  for (auto& [name, grab] : grabs_) {
    keybinder_unbind_all(grab->accel.c_str());
    std::erase(all_grabs(), grab);
    delete grab;
  }
}

std::optional<std::string> GlobalShortcuts::accelerator(const std::string& shortcut) {
  std::string mods, key;
  std::size_t start = 0;
  std::vector<std::string> parts;
  // Splits at each plus sign and keeps empty pieces: "Ctrl++" gives "Ctrl", "" and "", and the
  // empty middle piece is then refused as an unknown modifier.
  while (true) {
    auto plus = shortcut.find('+', start);
    parts.push_back(shortcut.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string p = lower(parts[i]);
    bool last = i + 1 == parts.size();
    if (!last) {
      if (p == "commandorcontrol" || p == "cmdorctrl" || p == "commandorctrl" || p == "cmdorcontrol" ||
          p == "control" || p == "ctrl")
        mods += "<Control>";
      else if (p == "shift")
        mods += "<Shift>";
      else if (p == "alt" || p == "option")
        mods += "<Alt>";
      else if (p == "super" || p == "meta" || p == "command" || p == "cmd")
        mods += "<Super>";
      else
        return std::nullopt;
    } else {
      auto k = key_name(parts[i]);
      if (!k) return std::nullopt;
      key = *k;
    }
  }
  if (key.empty()) return std::nullopt;
  std::string accel = mods + key;
  guint keyval = 0;
  GdkModifierType m{};
  // GTK sets keyval to 0 for a text it cannot parse, so a name that GTK does not know is refused
  // here, before any grab is tried.
  gtk_accelerator_parse(accel.c_str(), &keyval, &m);
  if (keyval == 0) return std::nullopt;
  return accel;
}

std::optional<std::string> GlobalShortcuts::add(const std::string& shortcut) {
  // A shortcut that is already registered counts as success and keeps its one grab.
  if (grabs_.count(shortcut)) return std::nullopt;
  auto accel = accelerator(shortcut);
  if (!accel) return "Couldn't parse shortcut " + shortcut;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return "Global shortcuts need an X11 display";
  if (!filter_installed_) {
    keybinder_init();
    // Without this, X sends a release before each repeated press of a held key, which would clear
    // held and report the key again and again.
    XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(display), True, nullptr);
    gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, nullptr);
    filter_installed_ = true;
  }
  auto* grab = new Grab{&handler_, shortcut, *accel};
  guint keyval = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accel->c_str(), &keyval, &mods);
  grab->keycode = XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(display), keyval);
  if (!keybinder_bind(accel->c_str(), on_key, grab)) {
    // Nothing has recorded the grab yet, so freeing it is all the undoing needed.
    delete grab;
    return "Failed to register shortcut " + shortcut + ": it is taken by another program";
  }
  grabs_[shortcut] = grab;
  all_grabs().push_back(grab);
  return std::nullopt;
}

std::optional<std::string> GlobalShortcuts::remove(const std::string& shortcut) {
  auto it = grabs_.find(shortcut);
  if (it == grabs_.end()) return std::nullopt;
  // Keybinder holds the bare pointer as callback data, so it is unbound before the grab is
  // deleted.
  keybinder_unbind(it->second->accel.c_str(), on_key);
  std::erase(all_grabs(), it->second);
  delete it->second;
  grabs_.erase(it);
  return std::nullopt;
}

}  // namespace brivane
