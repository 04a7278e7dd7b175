// The event path's backpressure, with real threads: one waiting event per source, status events
// keep the latest, text events join up to a cap, and other senders wait for the page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "shell/event_queue.hpp"

using brivane::EventQueue;
using namespace std::chrono_literals;

namespace {

// Runs the push on a thread of its own; true when it returned within the time.
std::future<void> push_async(EventQueue& q, std::string name, std::string payload) {
  return std::async(std::launch::async, [&q, name, payload] { q.push(name, payload); });
}

std::vector<std::string> names(const std::vector<EventQueue::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name + "=" + e.payload);
  return out;
}

}  // namespace

TEST(EventQueue, OneWaitingEventPerSource) {
  EventQueue q;
  std::atomic<int> ready{0};
  q.set_consumer([&] { ++ready; });
  // A page that takes nothing: status events keep the latest, text joins, nobody waits.
  for (int i = 0; i < 1000; ++i) q.push("stt-download-progress", "{\"progress\":" + std::to_string(i) + "}");
  q.push("app-log:a", "\"one \"");
  q.push("app-log:a", "\"two\\n\"");
  q.push("memory-updated", "{\"spaceId\":\"s\"}");
  EXPECT_EQ(ready.load(), 3) << "the consumer is told once per source, when its event begins to wait";

  // Another event of a source that has one waiting waits for the page.
  auto second = push_async(q, "memory-updated", "{\"spaceId\":\"t\"}");
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(names(q.take()), (std::vector<std::string>{"stt-download-progress={\"progress\":999}",
                                                       "app-log:a=\"one two\\n\"", "memory-updated={\"spaceId\":\"s\"}"}));
  EXPECT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(names(q.take()), (std::vector<std::string>{"memory-updated={\"spaceId\":\"t\"}"}));
}

TEST(EventQueue, TextKeepsItsNewestBytesAndNeverWaits) {
  const std::size_t cap = EventQueue::kTextCap;
  EventQueue q;
  q.set_consumer([] {});
  // A page that takes nothing while an app prints three times the cap: the sender never waits,
  // and the waiting text is the newest cap bytes.
  auto sender = std::async(std::launch::async, [&] {
    for (char c : {'a', 'b', 'c'}) q.push_text("app-log:b", std::string(cap - 1, c) + "\xc3\xa9");
  });
  ASSERT_EQ(sender.wait_for(5s), std::future_status::ready) << "a text sender waited for the page";
  auto taken = q.take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].payload, "\"" + std::string(cap - 2, 'c') + "\xc3\xa9\"");

  // Read by read, as an app's pipe gives it: still the newest cap bytes.
  std::string all;
  for (int i = 0; i < 100; ++i) {
    std::string piece(8192, static_cast<char>('a' + i % 26));
    q.push_text("app-log:e", piece);
    all += piece;
  }
  EXPECT_EQ(q.take().at(0).payload, "\"" + all.substr(all.size() - cap) + "\"");

  // A cut that would fall inside a character moves on to the next one.
  q.push_text("app-log:d", "\xc3\xa9" + std::string(cap - 1, 'x'));
  EXPECT_EQ(q.take().at(0).payload, "\"" + std::string(cap - 1, 'x') + "\"");

  // Control characters and quotes arrive as JSON string escapes; a JSON string pushed as a
  // payload takes the same path.
  q.push_text("app-log:c", "a\"b\n\x1b[0m");
  q.push("app-log:c", "\"!\"");
  EXPECT_EQ(q.take().at(0).payload, "\"a\\\"b\\n\\u001b[0m!\"");
}

TEST(EventQueue, AFloodingAppsTextGoesAtItsPaceAndOtherEventsDoNotWait) {
  using Take = EventQueue::Take;
  const std::size_t cap = EventQueue::kTextCap;
  EventQueue q;
  q.set_consumer([] {});
  const auto t0 = EventQueue::Clock::now();
  const auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };

  // An app that prints a little at a time is never held back.
  for (int i = 0; i < 50; ++i) {
    q.push_text("app-log:quiet", std::string(1024, 'q'));
    ASSERT_EQ(q.take(Take::Paced, at(i)).size(), 1u) << "piece " << i;
  }

  // A flood: its first event goes, the next waits for the window's end, joined and cut to the
  // newest cap bytes, while other events and other apps' text go at once.
  q.push_text("app-log:a", std::string(8192, 'a'));
  EXPECT_EQ(q.take(Take::Paced, at(0)).size(), 1u);
  q.push_text("app-log:a", std::string(cap, 'b'));
  q.push("memory-updated", "{\"spaceId\":\"s\"}");
  q.push_text("app-log:other", "x");
  EXPECT_EQ(names(q.take(Take::Paced, at(10))),
            (std::vector<std::string>{"memory-updated={\"spaceId\":\"s\"}", "app-log:other=\"x\""}));
  EXPECT_EQ(q.next_due(), at(EventQueue::kTextWindow.count()));
  q.push_text("app-log:a", "c");
  EXPECT_TRUE(q.take(Take::Paced, at(249)).empty());
  EXPECT_EQ(names(q.take(Take::Paced, at(250))),
            (std::vector<std::string>{"app-log:a=\"" + std::string(cap - 1, 'b') + "c\""}));
  EXPECT_EQ(q.next_due(), std::nullopt);

  // Before an answer: everything but text, which keeps its pace; before the log's own answer,
  // the text too, pace or not.
  q.push_text("app-log:a", "d");
  q.push("memory-updated", "{\"spaceId\":\"t\"}");
  EXPECT_EQ(names(q.take(EventQueue::before_answer("write_pty"), at(260))),
            (std::vector<std::string>{"memory-updated={\"spaceId\":\"t\"}"}));
  EXPECT_EQ(names(q.take(EventQueue::before_answer("get_app_log"), at(261))),
            (std::vector<std::string>{"app-log:a=\"d\""}));
}

TEST(EventQueue, TheConsumersThreadNeverWaitsAndCloseReleasesSenders) {
  EventQueue q;
  q.set_consumer([] {}, std::this_thread::get_id());
  q.push("auth-callback", "\"a\"");
  q.push("auth-callback", "\"b\"");  // on the consumer's thread: queued beside, no wait
  EXPECT_EQ(q.take().size(), 2u);

  q.push("auth-callback", "\"c\"");
  auto waiting = push_async(q, "auth-callback", "\"d\"");
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  q.close();
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(q.take().empty());
}
