/*
 * Parses JSON while a callback watches for keys repeated within one object. The parser reports
 * each start, key and end to RepeatWatch, which mirrors the nesting as a stack of frames and keeps
 * one finding. parse_watching_repeats runs both together, and parse_strict_json turns a syntax
 * error or a finding into a refusal.
 */
#include "shell/json_strict.hpp"

#include <algorithm>
#include <set>

namespace brivane {

using Json = nlohmann::json;

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

namespace {

// One open object or array of the parse: the keys seen so far and the key whose value is open.
struct Frame {
  bool object = true;
  std::set<std::string> keys;
  // Stays set while the value is parsed, so nested frames can build their path from it; unused for
  // arrays.
  std::string current;
};

struct Finding {
  std::vector<std::string> path;  // the keys leading to the object that repeats `key`
  std::string key;
};

class RepeatWatch {
 public:
  explicit RepeatWatch(const RepeatFilter& counts) : counts_(counts) {}

  bool on_event(Json::parse_event_t event, const Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: frames_.push_back(Frame{true, {}, {}}); break;
      case Json::parse_event_t::array_start: frames_.push_back(Frame{false, {}, {}}); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case Json::parse_event_t::key:
        if (parsed.is_string() && !frames_.empty()) see(parsed.get_ref<const std::string&>());
        break;
      default: break;
    }
    // True tells the parser to keep the value; false would drop it from the result.
    return true;
  }

  const std::optional<Finding>& finding() const { return finding_; }

 private:
  // Leaves out the innermost frame, whose key is the one being examined: in {"a":[{"b":1,"b":2}]}
  // the second b has the path "a", "[]".
  std::vector<std::string> path() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) out.push_back(frames_[i].object ? frames_[i].current : "[]");
    return out;
  }

  void see(const std::string& key) {
    auto here = path();
    auto& frame = frames_.back();
    frame.current = key;
    // The insertion fails only when this object already had the key; the same key in a sibling or
    // nested object lands in another frame's set.
    if (frame.keys.insert(key).second) return;
    // An empty filter must be tested first, since calling an empty std::function throws.
    bool counted = !counts_ || counts_(here, key);
    // A repeat that does not count replaces the key's earlier value: what was found inside that
    // value no longer holds.
    if (!counted && finding_ && finding_->path.size() > here.size() && finding_->path[here.size()] == key &&
        std::equal(here.begin(), here.end(), finding_->path.begin()))
      finding_.reset();
    if (counted && !finding_) finding_ = Finding{here, key};
  }

  // Held by reference, so the filter must outlive the watch.
  const RepeatFilter& counts_;
  std::vector<Frame> frames_;
  std::optional<Finding> finding_;
};

}  // namespace

WatchedParse parse_watching_repeats(std::string_view text, const RepeatFilter& counts) {
  RepeatWatch watch(counts);
  WatchedParse out;
  try {
    out.value = Json::parse(text.begin(), text.end(),
                            [&watch](int, Json::parse_event_t event, Json& parsed) { return watch.on_event(event, parsed); });
  } catch (const Json::exception& e) {
    // The assignment to `value` never happened, so it stays empty, and repeats seen before the
    // error are not reported.
    out.parse_error = e.what();
    return out;
  }
  if (watch.finding()) out.repeated = watch.finding()->key;
  return out;
}

StrictJson parse_strict_json(std::string_view text) {
  auto parsed = parse_watching_repeats(text);
  if (!parsed.value) return {std::nullopt, parsed.parse_error};
  if (parsed.repeated) return {std::nullopt, duplicate_field(*parsed.repeated)};
  return {std::move(parsed.value), {}};
}

}  // namespace brivane
