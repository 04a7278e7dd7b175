#include "workspace/launched_apps.hpp"

#include <sys/wait.h>

#include "shell/app.hpp"
#include "workspace/process_manager.hpp"

namespace brivane {

std::string get_app_log(App& app, const std::string& id) {
  auto& manager = app.state<ProcessManager>();
  std::lock_guard lock(manager.mutex);
  auto it = manager.apps.find(id);
  if (it == manager.apps.end()) return "";
  std::lock_guard log_lock(it->second->log_mutex);
  return it->second->log;
}

std::vector<std::string> list_running_apps(App& app) {
  auto& manager = app.state<ProcessManager>();
  std::lock_guard lock(manager.mutex);
  std::vector<std::string> running;
  for (auto& [id, launched] : manager.apps) {
    if (launched->stopped) continue;
    int status = 0;
    if (::waitpid(launched->pid, &status, WNOHANG) == 0)
      running.push_back(id);
    else
      launched->stopped = true;
  }
  return running;
}

}  // namespace brivane
