#pragma once
// ProcessManager: the launched apps by id, each with its child process, its log (the last
// 262,144 bytes) and its stopped flag.
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace brivane {

struct LaunchedApp {
  pid_t pid = -1;  // leader of the app's process group
  std::mutex log_mutex;
  std::string log;
  bool stopped = false;
};

struct ProcessManager {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<LaunchedApp>> apps;
};

}  // namespace brivane
