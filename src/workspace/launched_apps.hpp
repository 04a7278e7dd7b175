#pragma once
// The launched apps' read side, as the agent health tool and the app commands use it.
#include <string>
#include <vector>

namespace brivane {

class App;

// The app's log, "" for an unknown id.
std::string get_app_log(App& app, const std::string& id);
// The ids of the apps still running, asking the system without waiting; an app found ended (or
// that cannot be asked about) is marked stopped and left out from then on.
std::vector<std::string> list_running_apps(App& app);

}  // namespace brivane
