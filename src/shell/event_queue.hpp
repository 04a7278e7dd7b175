#pragma once
// Events on their way to the pages, with backpressure: each source (an event's name) has at most
// one event waiting. A status event ("…-progress") replaces the one waiting; a text event
// ("app-log:" + id, a JSON string) is joined to it up to a cap; any other event, and a text
// beyond the cap, waits until the waiting one has been taken. The desktop takes them when its
// page is ready for more, so a page that falls behind slows the senders instead of the program's
// memory growing without bound.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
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

  // Every waiting event, in the order they began waiting; their sources are free again.
  std::vector<Event> take();

  // From now on nothing waits and events are dropped (the program is ending).
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable taken_;
  std::vector<Event> waiting_;
  std::function<void()> ready_;
  std::thread::id consumer_;
  bool closed_ = false;
};

}  // namespace brivane
