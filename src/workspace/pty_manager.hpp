#pragma once
// The terminal sessions: PtyManager maps each terminal id (the front end's pane id) to the sending
// end of that terminal's command queue; the session thread on the other end owns the pseudo
// terminal, the shell and the output reader. The bodies below are plain functions, callable from
// the command thread and from the MCP server's workers alike.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel.hpp"

namespace brivane {

class App;

// One message on a terminal's command queue.
struct PtyCommand {
  enum class Kind { Write, Resize, Kill };
  Kind kind = Kind::Kill;
  std::string bytes;        // Write: written in full to the terminal's input
  std::uint16_t rows = 0;   // Resize
  std::uint16_t cols = 0;   // Resize
};

// The queue shared by one sender (the PtyManager entry) and one receiver (the session thread):
// unbounded, first in first out. Either end going away closes it for the other.
struct PtyQueue {
  std::mutex mutex;
  std::deque<PtyCommand> items;
  bool sender_open = true;
  bool receiver_open = true;
  int wake_fd = -1;  // an eventfd the receiver polls; bumped on every send and on close

  PtyQueue();
  ~PtyQueue();
  PtyQueue(const PtyQueue&) = delete;
  PtyQueue& operator=(const PtyQueue&) = delete;
  void wake();
};

// The sending end. Dropping it closes the queue, which ends the session.
class PtySender {
 public:
  explicit PtySender(std::shared_ptr<PtyQueue> queue) : queue_(std::move(queue)) {}
  ~PtySender();
  PtySender(const PtySender&) = delete;
  PtySender& operator=(const PtySender&) = delete;
  // Queues the message without waiting; false when the receiving end is gone.
  bool send(PtyCommand command);

 private:
  std::shared_ptr<PtyQueue> queue_;
};

// The receiving end, owned by the session thread. Dropping it makes later sends fail.
class PtyReceiver {
 public:
  explicit PtyReceiver(std::shared_ptr<PtyQueue> queue) : queue_(std::move(queue)) {}
  ~PtyReceiver();
  PtyReceiver(const PtyReceiver&) = delete;
  PtyReceiver& operator=(const PtyReceiver&) = delete;
  // The next message, if any; `closed` is set when the queue is empty and the sender gone.
  std::optional<PtyCommand> try_pop(bool& closed);
  // True when the session must end now: the sender is gone or a Kill waits in the queue.
  bool ending();
  int wake_fd() const { return queue_->wake_fd; }
  void clear_wake();

 private:
  std::shared_ptr<PtyQueue> queue_;
};

// How many session threads still run: each one leaves when its shell's session has ended.
struct PtySessionCount {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
};

struct PtyManager {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<PtySender>> sessions;
  std::shared_ptr<PtySessionCount> live = std::make_shared<PtySessionCount>();
};

// The MCP endpoint a terminal is told about, copied when the session is created.
struct McpEndpoint {
  std::uint16_t port = 0;
  std::string token;
};

struct PtyOptions {
  std::string id;
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
  std::optional<std::string> workdir;
  std::optional<std::string> space_id;
  std::optional<std::string> shell;
  ChannelPtr on_data;
};

// Opens a session under the id, replacing (and so ending) any session already there. Returns at
// once; whether the shell starts is only written to standard error.
void create_pty(App& app, PtyOptions options);
// Queues the bytes for the terminal's input: nothing, "PTY not found" or "sending on a closed
// channel".
std::optional<std::string> write_pty(App& app, const std::string& id, std::string_view data);
std::optional<std::string> resize_pty(App& app, const std::string& id, std::uint16_t rows, std::uint16_t cols);
// Removes the session and ends it; an unknown id is no error.
void kill_pty(App& app, const std::string& id);
// Ends every session (the program closes) and waits until their shells' sessions have ended;
// false when `limit` passed first.
bool end_all_ptys(App& app, std::chrono::milliseconds limit);

// The shell for a terminal without one: $SHELL when it names a program that can run, else
// /bin/bash, else /bin/sh. Looked up for every session.
std::string find_default_shell();

// The environment of a new terminal: this program's own without any inherited BRIVANE_*, TERM or
// COLORTERM entry, then TERM, COLORTERM, the MCP endpoint when one is given, and BRIVANE_SPACE_ID
// when a space id is given, in that order.
std::vector<std::string> terminal_environment(const std::optional<std::string>& space_id,
                                              const std::optional<McpEndpoint>& mcp);

// The session thread's body: opens the terminal, starts the shell and the reader, serves the
// queue until Kill or until it closes, then ends the shell's session.
void run_pty_session(std::unique_ptr<PtyReceiver> receiver, PtyOptions options, std::optional<McpEndpoint> mcp);

}  // namespace brivane
