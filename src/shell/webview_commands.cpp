// Script evaluation in the program's web views (window pages and child web views), by label.
#include "shell/app.hpp"
#include "shell/command_groups.hpp"

namespace brivane {

namespace {

// Answers once the script is queued; its result and its exceptions never come back.
Answer eval_webview(App& app, const Args& a) {
  if (auto err = app.desktop().eval_script(a.text("label"), a.text("script"))) return Answer::fail(*err);
  return Answer::ok();
}

}  // namespace

std::vector<CommandRow> webview_commands() {
  using K = ArgKind;
  return {
      {"eval_webview", Mode::Sync, {{"label", K::Text}, {"script", K::Text}}, eval_webview},
  };
}

}  // namespace brivane
