#pragma once
// How the decoders name a JSON value they were given, in their messages; the JSON text the
// program sends out.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brivane {

// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map"
std::string describe_json(const nlohmann::json& value);

// The JSON text of a value that leaves the program (answers, errors, events, frames), written at
// the end of `out`: bytes that are not UTF-8 in its strings become U+FFFD instead of failing the
// whole text. `indent` below zero writes it on one line. The text is measured first and written
// once at its size, with room for `then` more bytes that the caller appends after it: a large
// value (a whole diff) is written straight where it goes, and the text never grows by a copy into
// a larger block while the value is still held.
void write_json_text(std::string& out, const nlohmann::json& value, int indent = -1, std::size_t then = 0);
void write_json_text(std::string& out, const nlohmann::ordered_json& value, int indent = -1,
                     std::size_t then = 0);
// One string as write_json_text writes it, at the end of `out`.
void write_json_string(std::string& out, std::string_view text);

template <class J>
std::string json_text(const J& value, int indent = -1) {
  std::string out;
  write_json_text(out, value, indent);
  return out;
}

// Reads a call's argument payload, which must be one JSON object. Nothing when it is one (in
// `out`), else what is wrong with it: the parser's message, or the type it has instead.
std::optional<std::string> parse_arguments(std::string_view payload, nlohmann::json& out);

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
