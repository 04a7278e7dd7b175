/*
 * Reads the code memory's settings from their file into a MemorySettings value and writes them
 * back. Loading passes the text through parse_memory_settings, which looks for repeated keys
 * during the parse, and then through decode_memory_settings, which checks types on the finished
 * object. Saving writes the file first and empties the registry's cache only after that has
 * worked.
 */
#include "memory/memory_settings.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "memory/memory_registry.hpp"
#include "memory/memory_texts.hpp"
#include "shell/app.hpp"
#include "shell/app_data.hpp"
#include "shell/json_describe.hpp"
#include "shell/json_strict.hpp"

namespace brivane::memory {

namespace {

using Json = nlohmann::json;

// Code below picks fields by index: 0 to 2 are the booleans and 3 is the size, so a reordered or
// extended table needs the decoder changed with it.
constexpr std::array<const char*, 4> kKeys = {"enabled", "automaticIndexing", "sessionMemory", "maxFileSizeKb"};


Result<bool> read_flag(const Json& v) {
  if (!v.is_boolean()) return Error{"invalid type: " + describe_json(v) + ", expected a boolean"};
  return v.get<bool>();
}

// Parsed text holds 5 as an unsigned number; the signed branch takes values built in code and
// negatives, so -1 is an invalid value, while 1.5 falls through to the invalid type.
Result<std::uint64_t> read_size(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return Error{"invalid value: " + describe_json(v) + ", expected u64"};
  }
  return Error{"invalid type: " + describe_json(v) + ", expected u64"};
}

}  // namespace

Result<MemorySettings> decode_memory_settings(const Json& value) {
  if (!value.is_object()) return Error{"invalid type: " + describe_json(value) + ", expected struct MemorySettings"};
  MemorySettings s;
  // nlohmann::json orders an object's members by key, so with two bad values the error describes
  // the one whose key sorts first, not the one written first.
  for (auto it = value.begin(); it != value.end(); ++it) {
    const auto& key = it.key();
    if (key == kKeys[0] || key == kKeys[1] || key == kKeys[2]) {
      auto flag = read_flag(it.value());
      if (!flag) return Error{flag.error()};
      (key == kKeys[0] ? s.enabled : key == kKeys[1] ? s.automatic_indexing : s.session_memory) = *flag;
    } else if (key == kKeys[3]) {
      auto size = read_size(it.value());
      if (!size) return Error{size.error()};
      s.max_file_size_kb = *size;
    }
  }
  return s;
}

namespace {

bool is_setting_key(const std::string& key) {
  return std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end();
}

// A repeated key of the four: in the top-level object, or (`under` given) in the object under that
// top-level key.
WatchedParse parse_settings_watch(std::string_view text, const std::string& under) {
  // A finished object holds one value per key, so repeats have to be caught during the parse. With
  // `under` = "a", a second "enabled" directly inside "a" counts; one at the top level or nested
  // deeper does not.
  return parse_watching_repeats(text, [&under](const std::vector<std::string>& path, const std::string& key) {
    bool here = under.empty() ? path.empty() : path.size() == 1 && path[0] == under;
    return here && is_setting_key(key);
  });
}

}  // namespace

Result<MemorySettings> parse_memory_settings(std::string_view text) {
  auto parsed = parse_settings_watch(text, {});
  // Tested before the repeat, so text without a usable value gets this error even if a key was
  // also repeated.
  if (!parsed.value) return Error{"expected a JSON object"};
  if (parsed.repeated) return Error{duplicate_field(*parsed.repeated)};
  return decode_memory_settings(*parsed.value);
}

std::optional<std::string> repeated_setting(std::string_view payload, const std::string& key) {
  auto parsed = parse_settings_watch(payload, key);
  if (!parsed.repeated) return std::nullopt;
  return duplicate_field(*parsed.repeated);
}

std::string memory_settings_text(const MemorySettings& s) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  return std::string("{\n  \"enabled\": ") + flag(s.enabled) + ",\n  \"automaticIndexing\": " +
         flag(s.automatic_indexing) + ",\n  \"sessionMemory\": " + flag(s.session_memory) +
         ",\n  \"maxFileSizeKb\": " + std::to_string(s.max_file_size_kb) + "\n}";
}

nlohmann::ordered_json memory_settings_json(const MemorySettings& s) {
  nlohmann::ordered_json j;
  j["enabled"] = s.enabled;
  j["automaticIndexing"] = s.automatic_indexing;
  j["sessionMemory"] = s.session_memory;
  j["maxFileSizeKb"] = s.max_file_size_kb;
  return j;
}

MemorySettings load_memory_settings() {
  auto dir = app_data_dir();
  if (!dir.ok()) return {};
  std::string text;
  if (!read_whole_file(dir.path / text::kSettingsFile, text).empty()) return {};
  auto settings = parse_memory_settings(text);
  return settings ? *settings : MemorySettings{};
}

Result<MemorySettings> save_memory_settings(App& app, const MemorySettings& settings) {
  auto dir = app_data_dir();
  if (!dir.ok()) return Error{dir.error};
  if (auto err = create_app_dirs(dir.path); !err.empty()) return Error{err};
  if (auto err = write_file_atomic(dir.path / text::kSettingsFile, memory_settings_text(settings), kPrivateFile); !err.empty())
    return Error{err};
  // Emptied after the write: done earlier, a space resolved in between could cache the old size
  // limit again.
  app.state<MemoryRegistry>().clear_cache();
  return settings;
}

}  // namespace brivane::memory
