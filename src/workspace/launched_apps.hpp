#pragma once
// Launched apps: named shell commands of a space run in the background, each with one log of its
// standard output and error, streamed as "app-log:" + id events. Plain functions, called by the
// command rows and by the agent control server's workers alike.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivane {

class App;

// Starts the command under /bin/sh -c in `cwd` (else the program's own folder), replacing the app
// under the id. The error text, or none.
std::optional<std::string> launch_app(App& app, const std::string& id, const std::string& command,
                                      const std::optional<std::string>& cwd);
// Ends the app's process tree; its entry and log stay. An unknown id is no error.
void stop_app(App& app, const std::string& id);
// Ends the app's process tree and forgets it. An unknown id is no error.
void remove_app(App& app, const std::string& id);
// The app's log; "" for an unknown id.
std::string get_app_log(App& app, const std::string& id);
// The ids of the apps still running; an app found ended is marked stopped.
std::vector<std::string> list_running_apps(App& app);
// At the program's end: ends every app not stopped, all at once, within one grace.
void end_all_apps(App& app);

}  // namespace brivane
