// Terminal sessions: the command queue, the session thread on a pseudo terminal, the output
// reader, and the bodies of create_pty, write_pty, resize_pty and kill_pty.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "mcp/mcp_state.hpp"
#include "platform/pty.hpp"
#include "shell/app.hpp"
#include "shell/app_data.hpp"
#include "workspace/pty_manager.hpp"

extern char** environ;

namespace brivane {

namespace {

constexpr std::size_t kReadBufferSize = 65536;

void report(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The output thread: one buffer, one message per read, until the output ends, the channel's
// page is gone, or the session stops it.
void pty_reader(std::shared_ptr<PtyOutput> output, ChannelPtr on_data) {
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kReadBufferSize]);
  for (;;) {
    long n = output->read(buffer.get(), kReadBufferSize);
    if (n <= 0 || output->stopped()) return;
    // send blocks while the page holds its limit of unread bytes; the terminal is not read in
    // the meantime, so its writers wait and memory stays bounded.
    if (!on_data->send(buffer.get(), static_cast<std::size_t>(n))) return;
  }
}

}  // namespace

// ---- the command queue ------------------------------------------------------------------------

PtyQueue::PtyQueue() {
  wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

PtyQueue::~PtyQueue() {
  if (wake_fd >= 0) ::close(wake_fd);
}

void PtyQueue::wake() {
  std::uint64_t one = 1;
  ssize_t ignored = ::write(wake_fd, &one, sizeof one);
  (void)ignored;
}

PtySender::~PtySender() {
  std::lock_guard lock(queue_->mutex);
  queue_->sender_open = false;
  queue_->wake();
}

bool PtySender::send(PtyCommand command) {
  std::lock_guard lock(queue_->mutex);
  if (!queue_->receiver_open) return false;
  queue_->items.push_back(std::move(command));
  queue_->wake();
  return true;
}

PtyReceiver::~PtyReceiver() {
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_open = false;
  queue_->items.clear();
}

std::optional<PtyCommand> PtyReceiver::try_pop(bool& closed) {
  std::lock_guard lock(queue_->mutex);
  closed = false;
  if (queue_->items.empty()) {
    closed = !queue_->sender_open;
    return std::nullopt;
  }
  PtyCommand command = std::move(queue_->items.front());
  queue_->items.pop_front();
  return command;
}

bool PtyReceiver::ending() {
  std::lock_guard lock(queue_->mutex);
  if (!queue_->sender_open) return true;
  for (const auto& c : queue_->items)
    if (c.kind == PtyCommand::Kind::Kill) return true;
  return false;
}

void PtyReceiver::clear_wake() {
  std::uint64_t count;
  ssize_t ignored = ::read(queue_->wake_fd, &count, sizeof count);
  (void)ignored;
}

// ---- shell and environment --------------------------------------------------------------------

std::string find_default_shell() {
  if (const char* shell = std::getenv("SHELL"); shell && *shell) {
    std::string path = resolve_program(shell);
    if (is_executable_file(path)) return path;
  }
  if (is_executable_file("/bin/bash")) return "/bin/bash";
  return "/bin/sh";
}

std::vector<std::string> terminal_environment(const std::optional<std::string>& space_id,
                                              const std::optional<McpEndpoint>& mcp) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    auto eq = entry.find('=');
    std::string_view key = entry.substr(0, eq);
    // Values a parent terminal of this program left behind (a stale endpoint or space) never
    // reach a new terminal; the ones set below replace any inherited TERM and COLORTERM.
    if (key.substr(0, 8) == "BRIVANE_" || key == "TERM" || key == "COLORTERM") continue;
    env.emplace_back(entry);
  }
  env.push_back("TERM=xterm-256color");
  env.push_back("COLORTERM=truecolor");
  if (mcp) {
    env.push_back("BRIVANE_MCP_URL=http://127.0.0.1:" + std::to_string(mcp->port) + "/mcp");
    env.push_back("BRIVANE_MCP_TOKEN=" + mcp->token);
  }
  if (space_id) env.push_back("BRIVANE_SPACE_ID=" + *space_id);
  return env;
}

// ---- the session thread -----------------------------------------------------------------------

void run_pty_session(std::unique_ptr<PtyReceiver> receiver, PtyOptions options, std::optional<McpEndpoint> mcp) {
  int error = 0;
  std::unique_ptr<Pty> pty = Pty::open(options.rows, options.cols, error);
  if (!pty) {
    report("openpty error: " + os_error_text(error));
    return;
  }

  PtyProgram program;
  program.path = options.shell ? resolve_program(*options.shell) : find_default_shell();
  program.argv = {options.shell ? *options.shell : program.path};
  program.env = terminal_environment(options.space_id, mcp);
  program.workdir = options.workdir;
  if (int err = pty->spawn(program)) {
    report("spawn error: " + os_error_text(err));
    return;
  }

  std::shared_ptr<PtyOutput> output = pty->output(error);
  if (!output) {
    report("reader error: " + os_error_text(error));
    return;
  }
  try {
    std::thread(pty_reader, output, std::move(options.on_data)).detach();
  } catch (const std::system_error& e) {
    report("reader error: " + os_error_text(e.code().value()));
    return;
  }

  // Serve the queue in order. A write the terminal cannot take yet is finished as the terminal
  // drains, while Kill or a closed queue still ends the session at once.
  std::string pending;
  std::size_t offset = 0;
  for (;;) {
    if (pending.empty()) {
      bool closed = false;
      if (auto command = receiver->try_pop(closed)) {
        if (command->kind == PtyCommand::Kind::Kill) break;
        if (command->kind == PtyCommand::Kind::Resize) {
          pty->resize(command->rows, command->cols);  // an error leaves the size as it was
          continue;
        }
        pending = std::move(command->bytes);
        offset = 0;
      } else if (closed) {
        break;
      }
    } else if (receiver->ending()) {
      break;
    }

    if (!pending.empty()) {
      long n = pty->write_some(reinterpret_cast<const std::uint8_t*>(pending.data()) + offset, pending.size() - offset);
      if (n < 0) {
        pending.clear();  // a write error is ignored; the session goes on
        continue;
      }
      offset += static_cast<std::size_t>(n);
      if (offset == pending.size()) {
        pending.clear();
        continue;
      }
    }

    pollfd fds[2] = {{receiver->wake_fd(), POLLIN, 0}, {pty->input_fd(), POLLOUT, 0}};
    int r = ::poll(fds, pending.empty() ? 1 : 2, -1);
    if (r < 0 && errno != EINTR) break;
    if (fds[0].revents) receiver->clear_wake();
    if (!pending.empty() && (fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLOUT))
      pending.clear();  // nobody holds the terminal any more: the input has nowhere to go
  }

  // The reader sends nothing more; then the shell's session ends and is reaped, the terminal
  // closes, and the queue's receiving end goes last.
  output->stop();
  output.reset();
  pty.reset();
  receiver.reset();
}

// ---- the command bodies -----------------------------------------------------------------------

void create_pty(App& app, PtyOptions options) {
  auto queue = std::make_shared<PtyQueue>();
  auto receiver = std::make_unique<PtyReceiver>(queue);

  std::optional<McpEndpoint> mcp;
  {
    auto& state = app.state<McpServerState>();
    std::lock_guard lock(state.mutex);
    if (state.handle) mcp = McpEndpoint{state.handle->port, state.handle->token};
  }
  {
    auto& manager = app.state<PtyManager>();
    std::unique_ptr<PtySender> replaced;
    std::lock_guard lock(manager.mutex);
    auto& slot = manager.sessions[options.id];
    replaced = std::move(slot);  // dropped after the lock: that closes the earlier session's queue
    slot = std::make_unique<PtySender>(queue);
  }
  auto live = app.state<PtyManager>().live;
  try {
    {
      std::lock_guard lock(live->mutex);
      ++live->running;
    }
    std::thread([live, receiver = std::move(receiver), options = std::move(options), mcp = std::move(mcp)]() mutable {
      run_pty_session(std::move(receiver), std::move(options), std::move(mcp));
      std::lock_guard lock(live->mutex);
      --live->running;
      live->changed.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(live->mutex);
      --live->running;
    }
    // The receiving end went with the failed start: writes answer "sending on a closed channel".
    report("session error: " + os_error_text(e.code().value()));
  }
}

std::optional<std::string> write_pty(App& app, const std::string& id, std::string_view data) {
  auto& manager = app.state<PtyManager>();
  std::lock_guard lock(manager.mutex);
  auto it = manager.sessions.find(id);
  if (it == manager.sessions.end()) return "PTY not found";
  if (!it->second->send(PtyCommand{PtyCommand::Kind::Write, std::string(data), 0, 0}))
    return "sending on a closed channel";
  return std::nullopt;
}

std::optional<std::string> resize_pty(App& app, const std::string& id, std::uint16_t rows, std::uint16_t cols) {
  auto& manager = app.state<PtyManager>();
  std::lock_guard lock(manager.mutex);
  auto it = manager.sessions.find(id);
  if (it == manager.sessions.end()) return "PTY not found";
  if (!it->second->send(PtyCommand{PtyCommand::Kind::Resize, {}, rows, cols})) return "sending on a closed channel";
  return std::nullopt;
}

void kill_pty(App& app, const std::string& id) {
  std::unique_ptr<PtySender> sender;
  {
    auto& manager = app.state<PtyManager>();
    std::lock_guard lock(manager.mutex);
    auto it = manager.sessions.find(id);
    if (it == manager.sessions.end()) return;
    sender = std::move(it->second);
    manager.sessions.erase(it);
    sender->send(PtyCommand{PtyCommand::Kind::Kill, {}, 0, 0});
  }
}

bool end_all_ptys(App& app, std::chrono::milliseconds limit) {
  auto& manager = app.state<PtyManager>();
  std::map<std::string, std::unique_ptr<PtySender>> ending;
  {
    std::lock_guard lock(manager.mutex);
    ending.swap(manager.sessions);
    for (auto& [id, sender] : ending) sender->send(PtyCommand{PtyCommand::Kind::Kill, {}, 0, 0});
  }
  ending.clear();
  auto& live = *manager.live;
  std::unique_lock lock(live.mutex);
  return live.changed.wait_for(lock, limit, [&] { return live.running == 0; });
}

}  // namespace brivane
