#pragma once
// How the decoders name a JSON value they were given, in their messages; the JSON text the
// program sends out.
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brivane {

// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map"
std::string describe_json(const nlohmann::json& value);

// The JSON text of a value that leaves the program (answers, errors, events, frames): bytes that
// are not UTF-8 in its strings become U+FFFD instead of failing the whole text.
template <class J>
std::string json_text(const J& value, int indent = -1) {
  return value.dump(indent, ' ', false, J::error_handler_t::replace);
}

namespace json_writing {

// Counts what a writer would write.
struct Counter : nlohmann::detail::output_adapter_protocol<char> {
  std::size_t size = 0;
  void write_character(char) override { ++size; }
  void write_characters(const char*, std::size_t length) override { size += length; }
};

template <class J>
void write(nlohmann::detail::output_adapter_t<char> to, const J& value, int indent) {
  nlohmann::detail::serializer<J> writer(std::move(to), ' ', J::error_handler_t::replace);
  writer.dump(value, indent >= 0, false, static_cast<unsigned>(indent >= 0 ? indent : 0));
}

}  // namespace json_writing

// json_text written at the end of `out` instead of into a text of its own, with the room it takes
// measured first (and room for `then` more bytes the caller appends after it): a large value (a
// whole diff) is written once, straight where it goes, and the text never grows by a copy into a
// larger block while the value is still held.
template <class J>
void append_json_text(std::string& out, const J& value, int indent = -1, std::size_t then = 0) {
  auto counter = std::make_shared<json_writing::Counter>();
  json_writing::write(counter, value, indent);
  out.reserve(out.size() + counter->size + then);
  json_writing::write(nlohmann::detail::output_adapter<char, std::string>(out), value, indent);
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
