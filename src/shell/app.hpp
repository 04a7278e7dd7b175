#pragma once
// The application handle: what every command body and background task reaches the rest through.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/desktop.hpp"
#include "shell/event_queue.hpp"
#include "shell/managed_state.hpp"
#include "shell/runtime.hpp"

namespace brivane {

// Runs synchronous commands one at a time, to their end, in the order they arrived.
class CommandThread {
 public:
  CommandThread();
  ~CommandThread();
  void post(std::function<void()> job);
  // Waits until every job posted before this call has run; false when `timeout` passed first.
  bool drain(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

class App {
 public:
  explicit App(Desktop& desktop);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Desktop& desktop() { return desktop_; }
  Runtime& runtime() { return *runtime_; }
  CommandThread& commands() { return *commands_; }
  // The terminals' lane: create, write, resize and kill of terminals, in arrival order.
  CommandThread& terminal_lane() { return *terminal_lane_; }

  template <class T>
  T& state() { return states_.get<T>(); }
  ManagedStates& states() { return states_; }

  // Sends an event with a JSON payload text to every page of the program. May wait while the
  // pages are behind (see EventQueue).
  void emit(const std::string& name, std::string payload_json) { events_.push(name, std::move(payload_json)); }
  // An event whose payload is the text as a JSON string; the newest text is kept when the page is
  // behind, and the sender never waits.
  void emit_text(const std::string& name, std::string_view text) { events_.push_text(name, text); }
  // The events on their way; a desktop that paces them takes them itself (set_consumer), else
  // each is handed to Desktop::emit_event by the thread that sends it.
  EventQueue& events() { return events_; }

 private:
  Desktop& desktop_;
  EventQueue events_;
  std::mutex delivering_;
  ManagedStates states_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<CommandThread> commands_;
  std::unique_ptr<CommandThread> terminal_lane_;
};

}  // namespace brivane
