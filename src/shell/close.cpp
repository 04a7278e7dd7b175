#include "shell/close.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "capture/stt_state.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/server.hpp"
#include "memory/memory_registry.hpp"
#include "shell/app.hpp"
#include "workspace/launched_apps.hpp"
#include "workspace/pty_manager.hpp"

namespace brivane {

namespace {

std::once_flag closed;
int signal_pipe[2] = {-1, -1};

void write_signal(int signo) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signo);
  ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void close_once(App& app, std::chrono::milliseconds limit) {
  // What the page asked before the close is done first: terminal calls, then the synchronous
  // commands (a store write that was asked for is on disk when the process ends), then the code
  // memory's handed-off writes.
  if (!app.terminal_lane().drain(limit)) std::fprintf(stderr, "close: terminal calls still running\n");
  if (!app.commands().drain(limit)) std::fprintf(stderr, "close: a command is still running\n");
  if (!end_all_ptys(app, limit)) std::fprintf(stderr, "close: a terminal session did not end in time\n");
  // An app left running would lose its output pipes with us and hold its port where no tool can
  // reach it: every app not stopped is ended, as Stop would.
  end_all_apps(app);
  // A recording still running lets go of the microphone.
  end_capture(app.state<SttManager>());
  if (!app.state<MemoryRegistry>().finish_writes(limit))
    std::fprintf(stderr, "close: a write to the code memory is still waiting\n");
  auto& mcp = app.state<McpServerState>();
  std::lock_guard lock(mcp.mutex);
  if (mcp.handle) {
    mcp.handle->server->stop();
    mcp.handle.reset();
  }
}

}  // namespace

void close_app(App& app, std::chrono::milliseconds limit) {
  // A second caller (the other road to the close) waits for the first one to finish.
  std::call_once(closed, [&] { close_once(app, limit); });
}

void on_close_signals(void (*on_signal)(int signo)) {
  if (::pipe2(signal_pipe, O_CLOEXEC) != 0) {
    std::perror("close signals");
    return;
  }
  std::thread([on_signal] {
    unsigned char byte = 0;
    ssize_t n;
    do {
      n = ::read(signal_pipe[0], &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) on_signal(byte);
  }).detach();
  struct sigaction action {};
  action.sa_handler = write_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signo, &action, nullptr);
}

}  // namespace brivane
