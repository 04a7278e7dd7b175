#pragma once
// ProcessManager: the launched apps by id, each with its child process, its log (the last
// 262,144 bytes) and its stopped flag.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace brivane {

class Process;

// An app's output, shared with its two log readers. The kept text is `text` from `start` on:
// trimming moves `start`, and the dead front is dropped only once it outgrows the cap, so each
// byte of output is moved about once however long the app runs.
class AppLog {
 public:
  static constexpr std::size_t kCap = 262144;

  // Appends decoded text; the kept text stays at most kCap bytes, cut at a character boundary.
  void append(std::string_view chunk);
  std::string copy();

 private:
  std::mutex mutex_;
  std::string text_;
  std::size_t start_ = 0;
};

struct ManagedApp {
  std::shared_ptr<Process> child;
  std::shared_ptr<AppLog> log;
  bool stopped = false;  // set by a stop or by a poll that found the process gone; never cleared
  // A relaunch is waiting for this entry's old tree to end; a stop or a remove meanwhile clears it
  // (or the entry), and the relaunch then starts nothing.
  bool relaunching = false;
};

struct ProcessManager {
  std::mutex mutex;     // the entries; never held while a tree ends
  std::mutex launches;  // one launch at a time, held while a relaunch waits for the old tree
  std::map<std::string, ManagedApp> apps;
};

}  // namespace brivane
