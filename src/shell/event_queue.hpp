#pragma once
// Events on their way to the pages, with backpressure: each source (an event's name) has at most
// one event waiting. A status event ("…-progress") replaces the one waiting; a text event
// ("app-log:" + id) is joined to it, keeping its newest kTextCap bytes as the app's log does, so
// that an app's output never waits for the page; any other event waits until the waiting one has
// been taken. The desktop takes them when its page is ready for more, so a page that falls behind
// slows those senders or drops old text instead of the program's memory growing without bound.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brivane {

class EventQueue {
 public:
  struct Event {
    std::string name;
    std::string payload;  // JSON text
  };
  enum class Kind { Status, Text, Other };
  static Kind kind_of(const std::string& name);
  static constexpr std::size_t kTextCap = 256 * 1024;  // bytes of one waiting text event

  // `ready` is called, without a lock held, when an event starts waiting while none did; the
  // consumer then take()s. Pushes on `consumer` (the consumer's own thread) never wait.
  void set_consumer(std::function<void()> ready, std::thread::id consumer = {});

  // Queues an event; waits while its source's waiting event cannot take it.
  void push(std::string name, std::string payload);
  // Queues the text (UTF-8) of a text event; never waits. Taken as a JSON string.
  void push_text(const std::string& name, std::string_view text);

  // Every waiting event, in the order they began waiting; their sources are free again.
  std::vector<Event> take();

  // From now on nothing waits and events are dropped (the program is ending).
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable taken_;
  struct Waiting {
    Event event;
    bool is_text = false;  // payload holds the raw text, encoded when taken
  };
  std::vector<Waiting> waiting_;
  std::function<void()> ready_;
  std::thread::id consumer_;
  bool closed_ = false;
};

}  // namespace brivane
