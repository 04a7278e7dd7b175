#pragma once
// The command table: one row per command (name, mode, arguments with their kinds, body), read by
// one dispatcher (dispatch.cpp). Each subsystem lists its rows in its own *_commands.cpp and the
// table joins them (command_table.cpp). Adding a command is adding a row.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel.hpp"

namespace brivane {

class App;
using Json = nlohmann::json;

// Sync: run to its end on the command thread, one at a time, in arrival order. Terminal: the same,
// but on the terminals' own lane, so that a keystroke never waits behind a slow command. Async: a
// task on the runtime. Blocking: on the runtime's blocking pool (long file work that must not hold
// the command thread).
enum class Mode { Sync, Terminal, Async, Blocking };

enum class ArgKind {
  Text,           // a JSON string
  OptionalText,   // a JSON string; absent or null gives no value
  Flag,           // true or false
  SmallNumber,    // an integer from 0 to 65535
  Count,          // a non-negative integer
  OptionalCount,  // a non-negative integer; absent or null gives no value
  OptionalTexts,  // an array of strings; absent or null gives no value
  Object,         // a JSON object of a record type, checked by the row's `check`
  Channel,        // a channel handle the page made
};

struct ArgSpec {
  std::string key;
  ArgKind kind;
  // For Object arguments: the decoder's description of why the value does not fit, or nothing.
  // It is given every value, null and non-objects too, so that it names the record type.
  std::function<std::optional<std::string>(const Json&)> check = {};
  // For Object arguments: a check of the call's whole JSON text, for what the parsed value no
  // longer shows (a repeated key); the reason, or nothing.
  std::function<std::optional<std::string>(std::string_view)> check_text = {};
};

// The arguments of one call after they have been read and checked against the row.
class Args {
 public:
  Args(const Json& payload, std::vector<std::pair<std::string, ChannelPtr>> channels)
      : payload_(payload), channels_(std::move(channels)) {}

  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::uint64_t number(std::string_view key) const;
  std::optional<std::uint64_t> optional_number(std::string_view key) const;
  std::optional<std::vector<std::string>> optional_texts(std::string_view key) const;
  const Json& object(std::string_view key) const;
  ChannelPtr channel(std::string_view key) const;

 private:
  const Json& payload_;
  std::vector<std::pair<std::string, ChannelPtr>> channels_;
};

// What a body answers: a JSON value, or an error text that rejects the call.
struct Answer {
  Json value;
  std::optional<std::string> error;
  // The value already written as JSON text, when its keys must keep their record's order.
  std::optional<std::string> json_text = std::nullopt;
  // The value is this one string (a file's whole text): kept as it is, so that a caller's road
  // that carries strings unencoded never escapes and parses it.
  std::optional<std::string> plain_string = std::nullopt;

  static Answer ok(Json v = nullptr) { return Answer{std::move(v), std::nullopt}; }
  static Answer fail(std::string text) { return Answer{nullptr, std::move(text)}; }
  static Answer ok_text(std::string json) { return Answer{nullptr, std::nullopt, std::move(json)}; }
  static Answer ok_string(std::string text) { return Answer{nullptr, std::nullopt, std::nullopt, std::move(text)}; }
};

using Body = std::function<Answer(App&, const Args&)>;

struct CommandRow {
  std::string name;
  Mode mode;
  std::vector<ArgSpec> args;
  Body body;
};

// The whole table, built once.
const std::vector<CommandRow>& command_table();
const CommandRow* find_command(std::string_view name);

// Sends an event with a JSON payload to every page of the program.
void emit_json(App& app, const std::string& event, const Json& payload);

}  // namespace brivane
