#pragma once
// Parsing JSON that must not give a key twice in one object. The JSON library keeps the last of
// repeated keys without a word; these parses notice them.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivane {

// "duplicate field `key`"
std::string duplicate_field(std::string_view key);

// Which repeats count: given the keys that lead to the object (outermost first; an array adds
// "[]") and the repeated key.
using RepeatFilter = std::function<bool(const std::vector<std::string>& path, const std::string& key)>;

struct WatchedParse {
  std::optional<nlohmann::json> value;  // nothing when the text is not JSON
  std::string parse_error;              // the parser's message, when not JSON
  std::optional<std::string> repeated;  // the first repeated key that counts
};

// Parses the whole text and finds the first repeated key that `counts` accepts (every one when
// it is empty). A repeat found inside a value whose own key comes again later is forgotten with
// that value, as the parser forgets it.
WatchedParse parse_watching_repeats(std::string_view text, const RepeatFilter& counts = {});

// The value, or the reason it is refused: the parser's message or "duplicate field `k`" for a key
// repeated in any object of the text.
struct StrictJson {
  std::optional<nlohmann::json> value;
  std::string error;
  bool ok() const { return value.has_value(); }
};
StrictJson parse_strict_json(std::string_view text);

}  // namespace brivane
