#pragma once
// How the decoders name a JSON value they were given, in their messages.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace brivane {

// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map"
std::string describe_json(const nlohmann::json& value);

// "`a`" for one value, "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
template <class Range>
std::string expected_values(const Range& values) {
  std::string out;
  std::size_t n = 0, count = std::size(values);
  if (count > 2) out = "one of ";
  for (const auto& v : values) {
    if (n > 0) out += count == 2 ? " or " : ", ";
    out += "`" + std::string(v) + "`";
    ++n;
  }
  return out;
}

}  // namespace brivane
