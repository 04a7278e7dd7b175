#include "workspace/launched_apps.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/process.hpp"
#include "platform/process_tree.hpp"
#include "platform/pty.hpp"
#include "shell/app.hpp"
#include "shell/app_data.hpp"
#include "shell/runtime.hpp"
#include "shell/text_utf8.hpp"
#include "workspace/process_manager.hpp"

namespace brivane {

namespace {

constexpr const char* kShell = "/bin/sh";
constexpr std::size_t kReadSize = 8192;
// An app printing fast runs ahead of its readers by this much instead of the system's 64 KiB, so
// that it waits less often for a reader that is not scheduled at once on a busy machine.
constexpr std::size_t kPipeBytes = 1 << 20;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// What makes a start fail, looked at before anything is ended: the working folder and the shell.
int start_condition_error(const std::optional<std::string>& workdir) {
  if (workdir) {
    struct stat st {};
    if (::stat(workdir->c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (::access(workdir->c_str(), X_OK) != 0) return errno;
  }
  if (!is_executable_file(kShell)) return ENOENT;
  return 0;
}

// One output pipe of an app: reads of 8,192 bytes into the log and the events. A character split
// between two reads is carried whole to the next one.
void app_log_reader(App& app, const std::string& id, std::shared_ptr<ProcessPipe> pipe, std::shared_ptr<AppLog> log) {
  const std::string event = "app-log:" + id;
  std::uint8_t buf[kReadSize];
  std::string pending;
  auto deliver = [&](std::string_view bytes) {
    if (bytes.empty()) return;
    std::string text = lossy_utf8(bytes);
    log->append(text);
    app.emit_text(event, text);
  };
  for (;;) {
    long n = pipe->read(buf, sizeof buf);
    if (n <= 0) break;
    pending.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    std::size_t carry = incomplete_utf8_tail(pending);
    deliver(std::string_view(pending).substr(0, pending.size() - carry));
    pending.erase(0, pending.size() - carry);
  }
  deliver(pending);  // an unfinished character at the very end
}

// Starts the app's process and its two readers; null with the error text.
std::shared_ptr<Process> start_app(App& app, const std::string& id, const std::string& command,
                                   const std::optional<std::string>& workdir, const std::shared_ptr<AppLog>& log,
                                   std::string& error) {
  int err = 0;
  std::shared_ptr<Process> process =
      Process::start({.path = kShell, .argv = {"sh", "-c", command}, .workdir = workdir, .pipe_bytes = kPipeBytes}, err);
  if (!process) {
    error = os_error_text(err);
    return nullptr;
  }
  std::vector<std::shared_ptr<ProcessPipe>> pipes = {process->output(), process->errors()};
  for (std::size_t i = 0; i < pipes.size(); ++i) {
    try {
      std::thread(app_log_reader, std::ref(app), id, pipes[i], log).detach();
    } catch (const std::system_error& e) {
      // Without its readers the app would block on a full pipe unseen: it is ended at once.
      for (std::size_t j = 0; j < i; ++j) pipes[j]->stop();
      end_tree(process, kEndGrace);
      error = e.code().message() + " (os error " + std::to_string(e.code().value()) + ")";
      return nullptr;
    }
  }
  return process;
}

// Starts ending an app's tree; the SIGKILL after the grace and the reaping follow on the blocking
// pool, so the caller does not wait.
void end_in_background(App& app, std::shared_ptr<Process> child) {
  auto ending = std::make_shared<TreeEnding>(begin_ending_tree(std::move(child)));
  auto deadline = std::chrono::steady_clock::now() + kEndGrace;
  app.runtime().spawn_blocking([ending, deadline] { finish_ending_tree(*ending, deadline); });
}

}  // namespace

void AppLog::append(std::string_view chunk) {
  std::lock_guard lock(mutex_);
  text_.append(chunk);
  std::size_t kept = text_.size() - start_;
  if (kept > kCap) {
    start_ += kept - kCap;
    while (start_ < text_.size() && is_continuation(static_cast<unsigned char>(text_[start_]))) ++start_;
  }
  if (start_ > kCap) {
    text_.erase(0, start_);
    start_ = 0;
  }
}

std::string AppLog::copy() {
  std::lock_guard lock(mutex_);
  return text_.substr(start_);
}

std::optional<std::string> launch_app(App& app, const std::string& id, const std::string& command,
                                      const std::optional<std::string>& cwd) {
  std::string trimmed(trim(command));
  if (trimmed.empty()) return "Command cannot be empty";
  std::optional<std::string> workdir;
  if (cwd && !cwd->empty()) workdir = *cwd;

  auto& manager = app.state<ProcessManager>();
  std::lock_guard launching(manager.launches);
  std::unique_lock lock(manager.mutex);
  // A start that is bound to fail leaves the running app, its entry and its log as they are.
  if (int err = start_condition_error(workdir)) return os_error_text(err);
  // The old tree is gone before the new one starts, so a server restarted finds its port free. The
  // entries are let go meanwhile (up to the grace), so that the tool's poll, log reads and the other
  // apps' stops do not wait; a stop or a remove of this app meanwhile has the last word.
  if (auto old = manager.apps.find(id); old != manager.apps.end() && !old->second.stopped) {
    std::shared_ptr<Process> child = old->second.child;
    old->second.stopped = true;
    old->second.relaunching = true;
    lock.unlock();
    end_tree(child, kEndGrace);
    lock.lock();
    auto entry = manager.apps.find(id);
    if (entry == manager.apps.end() || !entry->second.relaunching) return std::nullopt;
    entry->second.relaunching = false;
  }
  auto log = std::make_shared<AppLog>();
  std::string error;
  auto child = start_app(app, id, trimmed, workdir, log, error);
  if (!child) return error;
  manager.apps[id] = ManagedApp{std::move(child), std::move(log), false};
  return std::nullopt;
}

void stop_app(App& app, const std::string& id) {
  auto& manager = app.state<ProcessManager>();
  std::lock_guard lock(manager.mutex);
  auto it = manager.apps.find(id);
  if (it == manager.apps.end()) return;
  it->second.relaunching = false;  // a relaunch waiting for the old tree starts nothing
  if (it->second.stopped) return;
  it->second.stopped = true;
  end_in_background(app, it->second.child);
}

void remove_app(App& app, const std::string& id) {
  auto& manager = app.state<ProcessManager>();
  std::lock_guard lock(manager.mutex);
  auto it = manager.apps.find(id);
  if (it == manager.apps.end()) return;
  if (!it->second.stopped) end_in_background(app, it->second.child);
  manager.apps.erase(it);
}

std::string get_app_log(App& app, const std::string& id) {
  auto& manager = app.state<ProcessManager>();
  std::lock_guard lock(manager.mutex);
  auto it = manager.apps.find(id);
  return it == manager.apps.end() ? std::string() : it->second.log->copy();
}

std::vector<std::string> list_running_apps(App& app) {
  auto& manager = app.state<ProcessManager>();
  std::lock_guard lock(manager.mutex);
  std::vector<std::string> running;
  for (auto& [id, entry] : manager.apps) {
    if (entry.stopped) continue;
    if (entry.child->try_wait()) entry.stopped = true;
    else running.push_back(id);
  }
  return running;
}

void end_all_apps(App& app) {
  auto& manager = app.state<ProcessManager>();
  std::lock_guard lock(manager.mutex);
  std::vector<TreeEnding> endings;
  for (auto& [id, entry] : manager.apps) {
    entry.relaunching = false;  // nothing starts after the end
    if (entry.stopped) continue;
    entry.stopped = true;
    endings.push_back(begin_ending_tree(entry.child));
  }
  auto deadline = std::chrono::steady_clock::now() + kEndGrace;
  for (auto& ending : endings) finish_ending_tree(ending, deadline);
}

}  // namespace brivane
