#pragma once
// A desktop for an App in a test that needs no window and looks at no event.
#include "platform/desktop.hpp"

namespace brivane::testing {

class QuietDesktop : public Desktop {
 public:
  void emit_event(const std::string&, const std::string&) override {}
  std::optional<std::string> eval_script(const std::string&, const std::string&) override { return "none"; }
  std::vector<std::string> webview_labels() override { return {}; }
  void show_main_window() override {}
  std::optional<std::string> open_url(const std::string&) override { return "none"; }
};

}  // namespace brivane::testing
