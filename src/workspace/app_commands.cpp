// The launched-app commands.
#include "shell/command_groups.hpp"
#include "workspace/launched_apps.hpp"

namespace brivane {

std::vector<CommandRow> app_commands() {
  using K = ArgKind;
  return {
      // On the blocking pool: a relaunch waits up to the grace for the old tree to end, and the
      // command thread's other work must not wait with it.
      {"launch_app", Mode::Blocking, {{"id", K::Text}, {"command", K::Text}, {"cwd", K::OptionalText}},
       [](App& app, const Args& a) {
         auto error = launch_app(app, a.text("id"), a.text("command"), a.optional_text("cwd"));
         return error ? Answer::fail(*error) : Answer::ok();
       }},
      {"stop_app", Mode::Sync, {{"id", K::Text}},
       [](App& app, const Args& a) {
         stop_app(app, a.text("id"));
         return Answer::ok();
       }},
      {"remove_app", Mode::Sync, {{"id", K::Text}},
       [](App& app, const Args& a) {
         remove_app(app, a.text("id"));
         return Answer::ok();
       }},
      {"get_app_log", Mode::Sync, {{"id", K::Text}},
       [](App& app, const Args& a) { return Answer::ok(get_app_log(app, a.text("id"))); }},
      {"list_running_apps", Mode::Sync, {},
       [](App& app, const Args&) { return Answer::ok(list_running_apps(app)); }},
  };
}

}  // namespace brivane
