// Result forms, argument checks, item ids, space resolution, store files and the change event.
#include "mcp/tool_support.hpp"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "memory/text_utf8.hpp"
#include "shell/json_describe.hpp"
#include "mcp/store_records.hpp"
#include "shell/app.hpp"
#include "shell/app_data.hpp"

namespace brivane {

namespace {

// Shared by every thread that makes an id. The atomic increment gives each call its own number, so
// two ids made in the same millisecond still differ.
std::atomic<std::uint64_t> id_counter{0};

// Trims before testing, so a text of nothing but white space fails just like an absent one. On
// success the caller gets the trimmed text, not the original: "  abc " comes back as "abc".
Result<std::string> require(const std::optional<std::string>& text, std::string_view name) {
  if (text) {
    auto t = trimmed(*text);
    if (!t.empty()) return Result<std::string>{std::move(t), {}};
  }
  return Result<std::string>::fail(std::string(name) + " is required");
}

}  // namespace


ToolOutcome json_tool_result(const Json& value) {
  std::string text;
  write_json_text(text, value, 2);
  return ToolResult{std::move(text), false};
}

ToolOutcome pretty_list_tool_result(const OrderedJson& list) { return ToolResult{json_text(list, 2), false}; }

ToolOutcome tool_error(std::string text) { return ToolResult{std::move(text), true}; }

Result<std::string> require_text(const std::optional<std::string>& text, std::string_view name) {
  return require(text, name);
}

Result<std::string> require_argument(const std::optional<std::string>& text, std::string_view name) {
  return require(text, name);
}

std::string trimmed(std::string_view text) {
  // The code memory's rule (Unicode White_Space), so that both read a space id alike.
  return std::string(memory::trim(text));
}

std::string lower_case(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 0x7f have where char is signed.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string new_item_id(std::string_view prefix) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which would put a second dash into the id. It
  // is held at 0, and the counter still keeps such ids apart.
  if (ms < 0) ms = 0;
  auto n = id_counter.fetch_add(1);
  return std::string(prefix) + "-" + std::to_string(ms) + "-" + std::to_string(n);
}

Json sorted(const OrderedJson& record) {
  // Writes the record as text and parses it again, because Json orders object keys by itself while
  // OrderedJson keeps insertion order. The replace handler turns invalid UTF-8 into U+FFFD, where
  // the default handler would throw.
  return Json::parse(record.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

std::string shown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto escaped = [&out](unsigned code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", code);
    out += buf;
  };
  // Each branch moves i past exactly the bytes it has consumed: one for a plain byte or ASCII
  // control, two or three for an escaped sequence. The length checks below keep a sequence cut off
  // at the end of the text from being read past it; its bytes are copied as they are.
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c == '\t') out += "\\t";
      else escaped(c);
      ++i;
      continue;
    }
    // C1 controls (C2 80-9F) and U+202A-U+202E, U+2066-U+2069 (E2 80 AA-AE, E2 81 A6-A9).
    if (c == 0xc2 && i + 1 < text.size()) {
      auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9f) {
        escaped(d);
        i += 2;
        continue;
      }
    }
    if (c == 0xe2 && i + 2 < text.size()) {
      auto d = static_cast<unsigned char>(text[i + 1]), e = static_cast<unsigned char>(text[i + 2]);
      if ((d == 0x80 && e >= 0xaa && e <= 0xae) || (d == 0x81 && e >= 0xa6 && e <= 0xa9)) {
        // Rebuilds the code point from the low six bits of both continuation bytes. E2 80 AE gives
        // 0x2000 + 0 + 0x2e = 0x202e, and E2 81 A6 gives 0x2000 + 0x40 + 0x26 = 0x2066.
        escaped(0x2000u + ((d & 0x3fu) << 6) + (e & 0x3fu));
        i += 3;
        continue;
      }
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

std::string terminal_title_key(std::string_view space_id, std::string_view pane_id) {
  return "brivane-terminal-title-" + std::string(space_id) + "-" + std::string(pane_id);
}

Result<std::vector<Space>> load_spaces() {
  auto file = store_file_path("brivane-spaces");
  if (!file.ok()) return Result<std::vector<Space>>::fail(file.error);
  std::string text;
  bool missing = false;
  auto err = read_whole_file(file.path, text, &missing);
  // Absence is tested before the error text, so a store that was never written reads as no spaces
  // and not as a failure.
  if (missing) return Result<std::vector<Space>>{std::vector<Space>{}, {}};
  if (!err.empty()) return Result<std::vector<Space>>::fail(err);
  return decode_spaces(text);
}

// The answer has two levels. A failed Result means the list could not be read; a successful one
// holding no text means the list was read but offers no directory for this id. Callers must test
// both before using the text.
Result<std::optional<std::string>> find_space(const std::string& space_id) {
  using R = Result<std::optional<std::string>>;
  auto spaces = load_spaces();
  if (!spaces.ok()) return R::fail(spaces.error);
  for (const auto& s : *spaces.value)
    if (s.id == space_id) return R{std::optional<std::string>(s.workdir), {}};
  return R{std::optional<std::string>(), {}};
}

// An id that is given must match a stored space, and a wrong one fails instead of falling back to
// the active space. An absent or blank id takes the active one, which is returned as stored,
// without a look into the spaces list.
Result<std::string> resolve_space_id(const std::optional<std::string>& space_id) {
  using R = Result<std::string>;
  if (space_id) {
    auto id = trimmed(*space_id);
    if (!id.empty()) {
      auto spaces = load_spaces();
      if (!spaces.ok()) return R::fail(spaces.error);
      for (const auto& s : *spaces.value)
        if (s.id == id) return R{id, {}};
      return R::fail("Workspace '" + id + "' does not exist");
    }
  }
  auto active = read_store_value("brivane-active-space");
  if (!active.ok()) return R::fail(active.error);
  if (*active.value && !(*active.value)->empty()) return R{**active.value, {}};
  return R::fail("No active workspace. Call workspaces_list and pass space_id.");
}

Result<std::string> resolve_workspace_dir(const std::string& space_id) {
  using R = Result<std::string>;
  auto dir = find_space(space_id);
  if (!dir.ok()) return R::fail(dir.error);
  // Trimming serves only the test for a blank directory. The path itself is returned untrimmed,
  // since spaces can be a real part of a folder name.
  if (*dir.value && !trimmed(**dir.value).empty()) return R{**dir.value, {}};
  return R::fail("Workspace '" + space_id + "' has no working directory");
}

Result<std::optional<std::string>> read_store_text(std::string_view key) {
  using R = Result<std::optional<std::string>>;
  auto file = store_file_path(key);
  if (!file.ok()) return R::fail(file.error);
  std::string text;
  bool missing = false;
  auto err = read_whole_file(file.path, text, &missing);
  if (missing) return R{std::optional<std::string>(), {}};
  if (!err.empty()) return R::fail(err);
  return R{std::move(text), {}};
}

Result<std::optional<std::string>> read_store_value(std::string_view key) {
  using R = Result<std::optional<std::string>>;
  auto stored = read_store_text(key);
  // Passes on both a failed read and a missing file unchanged, so below this line there is a text
  // to parse.
  if (!stored.ok() || !*stored.value) return stored;
  const std::string& text = **stored.value;
  auto parsed = parse_strict(text);
  if (!parsed.ok()) return R::fail(parsed.error);
  // Only a JSON string is accepted: a file holding "abc" with its quotes gives abc, while one
  // holding 42 fails with a message naming the type found.
  if (!parsed.value->is_string())
    return R::fail("invalid type: " + describe_json(*parsed.value) + ", expected a string at line 1 column 1");
  return R{parsed.value->get<std::string>(), {}};
}

std::optional<std::string> write_store_value(std::string_view key, std::string_view text) {
  auto file = store_file_path(key);
  if (!file.ok()) return file.error;
  // Encoding as a JSON string is what lets read_store_value read the entry back. Invalid UTF-8 is
  // replaced by U+FFFD here, so such a text does not come back byte for byte.
  auto encoded = Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
  if (auto err = write_file_atomic(file.path, encoded, kPrivateFile); !err.empty()) return err;
  return std::nullopt;
}

std::optional<std::string> remove_store_value(std::string_view key) {
  auto file = store_file_path(key);
  if (!file.ok()) return file.error;
  // With an error code passed in, the removal reports failure through it and does not throw.
  std::error_code ec;
  std::filesystem::remove(file.path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return os_error_text(ec.value());
  return std::nullopt;
}

void emit_record(App& app, const std::string& name, const OrderedJson& payload) {
  app.emit(name, json_text(payload));
}

std::optional<std::string> emit_ai_control_event(App& app, const AiControlEvent& event) {
  // Written key by key in the record's order; the data (a whole diff, say) goes straight into
  // the payload, without a text or a value of its own on the way.
  std::string rest;
  // Collects the fields that follow the data. They are built first because their total length is
  // passed along when the data is written. An absent field is left out entirely and not written as
  // null.
  auto optional = [&rest](const char* key, const std::optional<std::string>& value) {
    if (!value) return;
    rest += ",\"";
    rest += key;
    rest += "\":";
    write_json_text(rest, Json(*value));
  };
  optional("paneId", event.pane_id);
  optional("title", event.title);
  optional("command", event.command);
  // Closes the object that the payload opens below. With only a pane id of p1, the tail is
  // ,"paneId":"p1"} and is appended right after the data.
  rest += '}';
  std::string payload = R"({"area":)";
  write_json_text(payload, Json(event.area));
  payload += R"(,"spaceId":)";
  write_json_text(payload, Json(event.space_id));
  payload += R"(,"data":)";
  write_json_text(payload, event.data, -1, rest.size());
  payload += rest;
  app.emit("ai-control-state-changed", std::move(payload));
  return std::nullopt;
}

}  // namespace brivane
