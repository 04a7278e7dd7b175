#pragma once
// Events on their way to the pages, with backpressure: each source (an event's name) has at most
// one event waiting. A status event ("…-progress") replaces the one waiting; a text event
// ("app-log:" + id) is joined to it, keeping its newest kTextCap bytes as the app's log does, so
// that an app's output never waits for the page; any other event waits until the waiting one has
// been taken. The desktop takes them when its page is ready for more, so a page that falls behind
// slows those senders or drops old text instead of the program's memory growing without bound.
//
// A page can take a flooding app's text far faster than anyone reads it, and each large event
// costs it milliseconds of script. So the desktop takes at most kTextCap bytes of one source's
// text per kTextWindow (`Take::Paced`): what comes meanwhile joins the waiting event, and
// `next_due` says when it may go. The log view keeps the newest kTextCap characters and draws a
// flood a few times a second, so it shows the same.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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
  static constexpr std::chrono::milliseconds kTextWindow{250};
  using Clock = std::chrono::steady_clock;

  enum class Take {
    All,         // every waiting event
    Paced,       // every waiting event, text as its source's pace allows (see above)
    AllButText,  // every waiting event but text, which waits for the page's next Paced take
  };

  // `ready` is called, without a lock held, when a source's event starts waiting (one joined to or
  // replacing a waiting event calls nothing); the consumer then take()s. Pushes on `consumer`
  // (the consumer's own thread) never wait.
  void set_consumer(std::function<void()> ready, std::thread::id consumer = {});

  // Queues an event; waits while its source's waiting event cannot take it.
  void push(std::string name, std::string payload);
  // Queues the text (UTF-8) of a text event; never waits. Taken as a JSON string.
  void push_text(const std::string& name, std::string_view text);

  // The waiting events `how` says, in the order they began waiting; their sources are free again.
  std::vector<Event> take(Take how = Take::All, Clock::time_point now = Clock::now());
  // When the text the last Paced or All take left waiting for its pace may go (none when none).
  std::optional<Clock::time_point> next_due();
  // What must reach a page before the answer to `command`: what was sent before it, but text,
  // which keeps its pace; before the answer of the app log's own read, its text too (the log
  // view drops from the chunks it got before the answer those the log already ends with).
  static Take before_answer(std::string_view command);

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
  struct Pace {
    Clock::time_point window_start;
    std::size_t bytes = 0;  // taken in the window
  };
  std::map<std::string, Pace, std::less<>> paces_;  // text sources taken within the last window
  std::optional<Clock::time_point> next_due_;
  std::function<void()> ready_;
  std::thread::id consumer_;
  bool closed_ = false;
};

}  // namespace brivane
