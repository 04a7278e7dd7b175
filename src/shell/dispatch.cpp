#include "shell/dispatch.hpp"

#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include "shell/app.hpp"
#include "shell/command_table.hpp"
#include "shell/json_describe.hpp"

namespace brivane {

namespace {


const char* expected(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText: return "a string";
    case ArgKind::Flag: return "a boolean";
    case ArgKind::SmallNumber: return "an integer from 0 to 65535";
    case ArgKind::Count:
    case ArgKind::OptionalCount: return "a non-negative integer";
    case ArgKind::OptionalTexts: return "a sequence of strings";
    case ArgKind::Object: return "an object";
    case ArgKind::Channel: return "a channel handle";
  }
  return "a value";
}

bool optional_kind(ArgKind kind) {
  return kind == ArgKind::OptionalText || kind == ArgKind::OptionalCount || kind == ArgKind::OptionalTexts;
}

std::string invalid_type(const Json& v, ArgKind kind) {
  return "invalid type: " + describe_json(v) + ", expected " + expected(kind);
}

// The reason a present, non-null value does not fit its kind, or nothing when it fits.
std::optional<std::string> mismatch(const Json& v, const ArgSpec& spec) {
  switch (spec.kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText:
      if (!v.is_string()) return invalid_type(v, spec.kind);
      return std::nullopt;
    case ArgKind::Flag:
      if (!v.is_boolean()) return invalid_type(v, spec.kind);
      return std::nullopt;
    case ArgKind::SmallNumber:
    case ArgKind::Count:
    case ArgKind::OptionalCount: {
      if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        if (spec.kind == ArgKind::SmallNumber && v.get<std::uint64_t>() > 65535)
          return "invalid value: " + describe_json(v) + ", expected " + expected(spec.kind);
        return std::nullopt;
      }
      if (v.is_number_integer()) return "invalid value: " + describe_json(v) + ", expected " + expected(spec.kind);
      return invalid_type(v, spec.kind);
    }
    case ArgKind::OptionalTexts:
      if (!v.is_array()) return invalid_type(v, spec.kind);
      for (const auto& item : v)
        if (!item.is_string()) return invalid_type(item, ArgKind::Text);
      return std::nullopt;
    case ArgKind::Object:
      if (spec.check) return spec.check(v);
      if (!v.is_object()) return invalid_type(v, spec.kind);
      return std::nullopt;
    case ArgKind::Channel:
      return std::nullopt;  // resolved separately
  }
  return std::nullopt;
}

std::string argument_error(const std::string& command, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// Reads and checks every argument of the row in order; the first failure is the call's error.
std::optional<std::string> read_args(const CommandRow& row, const Invocation& inv, Json& payload,
                                     std::vector<std::pair<std::string, ChannelPtr>>& channels) {
  if (row.args.empty()) return std::nullopt;
  if (inv.bytes_payload) {
    const auto& key = row.args.front().key;
    return argument_error(row.name, key,
                          "command " + row.name + " expected a value for key " + key +
                              " but the IPC call used a bytes payload");
  }
  if (auto reason = parse_arguments(inv.payload, payload)) return argument_error(row.name, row.args.front().key, *reason);
  for (const auto& spec : row.args) {
    auto it = payload.find(spec.key);
    bool absent = it == payload.end() || it->is_null();
    if (absent) {
      if (optional_kind(spec.kind)) continue;
      if (it == payload.end())
        return argument_error(row.name, spec.key, "command " + row.name + " missing required key " + spec.key);
      return argument_error(row.name, spec.key, mismatch(*it, spec).value_or(invalid_type(*it, spec.kind)));
    }
    if (spec.kind == ArgKind::Channel) {
      ChannelPtr channel;
      if (it->is_object() && it->size() == 1 && it->contains("__channel") && (*it)["__channel"].is_number_unsigned() &&
          inv.resolve_channel)
        channel = inv.resolve_channel((*it)["__channel"].get<std::uint64_t>());
      if (!channel) return argument_error(row.name, spec.key, invalid_type(*it, spec.kind));
      channels.emplace_back(spec.key, std::move(channel));
      continue;
    }
    if (auto reason = mismatch(*it, spec)) return argument_error(row.name, spec.key, *reason);
    if (spec.check_text)
      if (auto reason = spec.check_text(inv.payload)) return argument_error(row.name, spec.key, *reason);
  }
  return std::nullopt;
}

// The call's answer: ok with its value's JSON text, or rejected with its error text as JSON. Any
// failure on the way (reading the arguments, the body, writing the value) becomes the rejection.
std::pair<bool, std::string> answer_of(App& app, const CommandRow& row, const Invocation& inv) {
  try {
    Json payload = Json::object();
    std::vector<std::pair<std::string, ChannelPtr>> channels;
    if (auto error = read_args(row, inv, payload, channels)) return {false, json_text(Json(*error))};
    Answer answer = row.body(app, Args(payload, std::move(channels)));
    if (answer.error) return {false, json_text(Json(*answer.error))};
    if (answer.json_text) return {true, std::move(*answer.json_text)};
    return {true, json_text(answer.value)};
  } catch (const std::exception& e) {
    return {false, json_text(Json(e.what()))};
  } catch (...) {
    return {false, json_text(Json("command " + row.name + " failed"))};
  }
}

void run_row(App& app, const CommandRow& row, const Invocation& inv) {
  auto [ok, text] = answer_of(app, row, inv);
  try {
    inv.respond(ok, text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Answer to %s could not be sent: %s\n", row.name.c_str(), e.what());
  }
}

}  // namespace

void dispatch(App& app, Invocation inv) {
  const CommandRow* row = inv.from_own_page ? find_command(inv.name) : nullptr;
  if (!row) {
    inv.respond(false, json_text(Json("Command " + inv.name + " not found")));
    return;
  }
  auto job = [&app, row, inv = std::move(inv)] { run_row(app, *row, inv); };
  switch (row->mode) {
    case Mode::Sync: app.commands().post(std::move(job)); break;
    case Mode::Terminal: app.terminal_lane().post(std::move(job)); break;
    case Mode::Async: app.runtime().spawn(std::move(job)); break;
    case Mode::Blocking: app.runtime().spawn_blocking(std::move(job)); break;
  }
}

}  // namespace brivane
