#pragma once
// Only one instance runs: it holds a lock file keyed by the identifier for its whole life and
// listens on a Unix socket beside it; a later launch hands it its arguments and working directory
// and ends. Neither step needs the display.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace brivane {

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  explicit SingleInstance(std::string identifier);
  ~SingleInstance();

  // The socket's path: $XDG_RUNTIME_DIR/<identifier>.sock, else /tmp/<identifier>-<uid>.sock.
  const std::string& path() const { return path_; }

  // Hands `args` and the working directory to a running instance; true when one took them.
  bool hand_over(const std::vector<std::string>& args);

  // Takes the instance lock without waiting; true when this process now is the one instance
  // (also when no lock file can be made at all, which is written to standard error).
  bool acquire();

  // Either hands over to the running instance (true: this launch is done) or takes the lock
  // (false: this launch is the instance). Two launches at once: one takes the lock, the other
  // hands over as soon as the first one listens. The error text when neither happens in `limit`.
  bool hand_over_or_acquire(const std::vector<std::string>& args, std::string& error,
                            std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Becomes the running instance: later launches reach `handler` on the GTK loop. The error text
  // when the socket cannot be made.
  std::string listen(Handler handler);

  // Stops listening, removes the socket and lets go of the lock (before a restart).
  void release();

 private:
  std::string path_;
  int lock_fd_ = -1;
  Handler handler_;
  void* service_ = nullptr;  // GSocketService
};

}  // namespace brivane
