#pragma once
// Only one instance runs: the first one listens on a Unix socket keyed by the identifier; a later
// launch hands it its arguments and working directory and ends.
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

  // Becomes the running instance: later launches reach `handler` on the GTK loop. The error text
  // when the socket cannot be made.
  std::string listen(Handler handler);

  // Stops listening and removes the socket (before a restart).
  void release();

 private:
  std::string path_;
  Handler handler_;
  void* service_ = nullptr;  // GSocketService
};

}  // namespace brivane
