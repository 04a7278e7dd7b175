#include "shell/event_queue.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace brivane {

EventQueue::Kind EventQueue::kind_of(const std::string& name) {
  if (name.rfind("app-log:", 0) == 0) return Kind::Text;
  auto suffix = std::string_view("-progress");
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    return Kind::Status;
  return Kind::Other;
}

EventQueue::Take EventQueue::before_answer(std::string_view command) {
  return command == "get_app_log" ? Take::All : Take::AllButText;
}

void EventQueue::set_consumer(std::function<void()> ready, std::thread::id consumer) {
  std::lock_guard lock(mutex_);
  ready_ = std::move(ready);
  consumer_ = consumer;
}

namespace {

// Keeps the newest `cap` bytes, cut at a character's start.
void keep_newest(std::string& text, std::size_t cap) {
  if (text.size() <= cap) return;
  std::size_t cut = text.size() - cap;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  text.erase(0, cut);
}

}  // namespace

void EventQueue::push(std::string name, std::string payload) {
  if (kind_of(name) == Kind::Text) {
    // A text event given as a JSON string joins the text path.
    auto text = nlohmann::json::parse(payload, nullptr, false);
    if (text.is_string()) return push_text(name, text.get_ref<const std::string&>());
  }
  auto kind = kind_of(name);
  std::function<void()> ready;
  {
    std::unique_lock lock(mutex_);
    bool own_thread = std::this_thread::get_id() == consumer_;
    for (;;) {
      if (closed_) return;
      auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.event.name == name; });
      if (it == waiting_.end() || own_thread) break;
      if (kind == Kind::Status) {
        it->event.payload = std::move(payload);
        return;
      }
      taken_.wait(lock);
    }
    ready = ready_;
    waiting_.push_back({{std::move(name), std::move(payload)}, false});
  }
  if (ready) ready();
}

void EventQueue::push_text(const std::string& name, std::string_view text) {
  std::function<void()> ready;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.is_text && w.event.name == name; });
    if (it != waiting_.end()) {
      // Cut only once it holds twice the cap: cutting to the cap at every read of a flooding app
      // moved the whole cap's bytes for each few kilobytes read. take() cuts it to the cap.
      it->event.payload.append(text);
      if (it->event.payload.size() > 2 * kTextCap) keep_newest(it->event.payload, kTextCap);
      return;
    }
    ready = ready_;
    std::string kept(text);
    keep_newest(kept, kTextCap);
    waiting_.push_back({{name, std::move(kept)}, true});
  }
  if (ready) ready();
}

std::vector<EventQueue::Event> EventQueue::take(Take how, Clock::time_point now) {
  std::vector<Waiting> taken;
  {
    std::lock_guard lock(mutex_);
    if (how != Take::AllButText) next_due_.reset();
    std::erase_if(paces_, [&](const auto& p) { return now - p.second.window_start >= kTextWindow; });
    std::vector<Waiting> left;
    for (auto& w : waiting_) {
      if (w.is_text && how == Take::AllButText) {
        left.push_back(std::move(w));
        continue;
      }
      if (w.is_text) {
        // (Cut to the cap once out of the lock, as readers wait for it.)
        std::size_t size = std::min(w.event.payload.size(), kTextCap);
        Pace& pace = paces_.try_emplace(w.event.name, Pace{now}).first->second;
        if (how == Take::Paced && pace.bytes > 0 && pace.bytes + size > kTextCap) {
          auto due = pace.window_start + kTextWindow;
          next_due_ = next_due_ ? std::min(*next_due_, due) : due;
          left.push_back(std::move(w));
          continue;
        }
        pace.bytes += size;
      }
      taken.push_back(std::move(w));
    }
    waiting_ = std::move(left);
  }
  taken_.notify_all();
  std::vector<Event> out;
  out.reserve(taken.size());
  for (auto& w : taken) {
    if (w.is_text) keep_newest(w.event.payload, kTextCap);
    if (w.is_text) w.event.payload = nlohmann::json(w.event.payload).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out.push_back(std::move(w.event));
  }
  return out;
}

std::optional<EventQueue::Clock::time_point> EventQueue::next_due() {
  std::lock_guard lock(mutex_);
  return next_due_;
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
