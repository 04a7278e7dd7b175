#pragma once
// Drives build/brivane-host from a test: one JSON call per line in, answers, events and channel
// messages out. Each host gets its own data folder (XDG_DATA_HOME) unless the test names one.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace brivane::testing {

using Json = nlohmann::json;
using namespace std::chrono_literals;

struct Reply {
  bool ok = false;
  Json value;  // the answer, or the error text as a JSON string
  // When the answer's last byte was read, before it was parsed (a benchmark times the program
  // to here, without this side's parse of a large answer).
  std::chrono::steady_clock::time_point received{};
  std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

class HostProcess {
 public:
  // `env` is added to (or replaces in) this process's environment for the host. With
  // `controlling_terminal` (a terminal's device path) the host leads a session of its own with
  // that terminal as its controlling terminal, as when started from a shell. `args` follow the
  // host's name on its command line.
  explicit HostProcess(std::map<std::string, std::string> env = {},
                       std::optional<std::string> controlling_terminal = std::nullopt,
                       std::vector<std::string> args = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Sends one call and waits for its answer; throws on time-out.
  Reply call(const std::string& cmd, const Json& args = Json::object(), std::chrono::milliseconds timeout = 15s);
  // Sends one call without waiting; returns its id (see wait_reply).
  int send(const std::string& cmd, const Json& args = Json::object());
  // Sends one call whose arguments are this exact JSON text, and waits for its answer.
  Reply call_text(const std::string& cmd, const std::string& args_text, std::chrono::milliseconds timeout = 15s);
  Reply wait_reply(int id, std::chrono::milliseconds timeout = 15s);

  // Waits for the next event of this name (events are kept until taken).
  std::optional<Json> wait_event(const std::string& name, std::chrono::milliseconds timeout = 15s);
  // All bytes received so far on a channel.
  std::string channel_bytes(std::uint64_t channel);
  // Waits until the channel's bytes satisfy the predicate; returns them.
  std::string wait_channel(std::uint64_t channel, const std::function<bool(const std::string&)>& done,
                           std::chrono::milliseconds timeout = 15s);

  // All the host has written to its standard error so far (also passed on to this process's).
  std::string stderr_text();
  // Waits until the host's standard error satisfies the predicate; returns it.
  std::string wait_stderr(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout = 15s);

  // Closes the host's standard input and waits for it to exit; returns its exit status.
  int close_and_wait(std::chrono::milliseconds timeout = 15s);
  // Waits for the host to exit by itself (its standard input stays open); returns its exit status.
  int wait_exit(std::chrono::milliseconds timeout = 15s);

  const std::filesystem::path& data_home() const { return data_home_; }
  // The application data folder of this host.
  std::filesystem::path app_data() const { return data_home_ / "com.orlo.brivane-desktop"; }
  pid_t pid() const { return pid_; }

 private:
  void read_loop();
  void read_stderr_loop();
  int send_request(Json request);

  TempDir temp_;
  std::filesystem::path data_home_;
  pid_t pid_ = -1;
  int to_host_ = -1;
  int from_host_ = -1;
  int stderr_from_host_ = -1;
  std::thread reader_;
  std::thread stderr_reader_;
  std::atomic<bool> stopping_{false};
  std::string stderr_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, Reply> replies_;
  std::deque<std::pair<std::string, Json>> events_;
  std::map<std::uint64_t, std::string> channels_;
  bool exited_ = false;
  int next_id_ = 1;
};

std::string base64_decode(const std::string& text);

}  // namespace brivane::testing
