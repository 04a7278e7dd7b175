#include "shell/event_queue.hpp"

#include <algorithm>

namespace brivane {

EventQueue::Kind EventQueue::kind_of(const std::string& name) {
  if (name.rfind("app-log:", 0) == 0) return Kind::Text;
  auto suffix = std::string_view("-progress");
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    return Kind::Status;
  return Kind::Other;
}

void EventQueue::set_consumer(std::function<void()> ready, std::thread::id consumer) {
  std::lock_guard lock(mutex_);
  ready_ = std::move(ready);
  consumer_ = consumer;
}

namespace {

// Two JSON string texts as one: "ab" and "cd" give "abcd".
bool join_strings(std::string& into, const std::string& more) {
  if (into.size() < 2 || more.size() < 2 || into.front() != '"' || into.back() != '"' || more.front() != '"' ||
      more.back() != '"')
    return false;
  into.pop_back();
  into.append(more, 1, std::string::npos);
  return true;
}

}  // namespace

void EventQueue::push(std::string name, std::string payload) {
  auto kind = kind_of(name);
  std::function<void()> ready;
  {
    std::unique_lock lock(mutex_);
    bool own_thread = std::this_thread::get_id() == consumer_;
    for (;;) {
      if (closed_) return;
      auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Event& e) { return e.name == name; });
      if (it == waiting_.end() || own_thread) break;
      if (kind == Kind::Status) {
        it->payload = std::move(payload);
        return;
      }
      if (kind == Kind::Text && it->payload.size() + payload.size() <= kTextCap && join_strings(it->payload, payload))
        return;
      taken_.wait(lock);
    }
    if (waiting_.empty()) ready = ready_;
    waiting_.push_back({std::move(name), std::move(payload)});
  }
  if (ready) ready();
}

std::vector<EventQueue::Event> EventQueue::take() {
  std::vector<Event> out;
  {
    std::lock_guard lock(mutex_);
    out.swap(waiting_);
  }
  taken_.notify_all();
  return out;
}

void EventQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiting_.clear();
  }
  taken_.notify_all();
}

}  // namespace brivane
