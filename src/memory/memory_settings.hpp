#pragma once
// The code memory's user settings, kept in "davevaza-settings.json" in the application data
// folder. No copy is held: every operation that needs a setting reads the file again.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "memory/result.hpp"

namespace brivane {
class App;
}

namespace brivane::memory {

// JSON keys, always written in this order: enabled, automaticIndexing, sessionMemory, maxFileSizeKb.
struct MemorySettings {
  bool enabled = true;             // off: no automatic indexing runs; reported by the status
  bool automatic_indexing = true;  // off: shown spaces are not indexed by themselves
  bool session_memory = true;      // off: finished agent runs are not recorded
  std::uint64_t max_file_size_kb = 1024;  // in effect clamped to 64..10240 (see index_config.hpp)

  bool operator==(const MemorySettings&) const = default;
};

// Reads the object strictly: keys in any order, unknown keys skipped, each of the four at most once
// and of its own type (booleans; an integer 0..2^64-1); a missing key takes its default. The error
// is the reader's description, e.g. "invalid type: null, expected a boolean", "duplicate field
// `enabled`", "invalid type: sequence, expected struct MemorySettings".
Result<MemorySettings> decode_memory_settings(const nlohmann::json& value);
// The same for a file's text; nothing but white space may follow the object.
Result<MemorySettings> parse_memory_settings(std::string_view text);
// For a command's JSON text: "duplicate field `enabled`" when the settings object under `key`
// repeats one of the four keys, else nothing.
std::optional<std::string> repeated_setting(std::string_view payload, const std::string& key);

// The file's text: the pretty-printed object, two blanks of indentation, no line feed at the end.
std::string memory_settings_text(const MemorySettings& settings);
nlohmann::ordered_json memory_settings_json(const MemorySettings& settings);

// The settings in the file, or the defaults when the folder or file is missing or anything in it
// is refused (one bad value resets all four). Never fails.
MemorySettings load_memory_settings();

// Writes the file whole (atomically: a reader sees the old or the new text), then empties the
// registry's cache so that every space's next resolution takes the new size limit. Answers the
// settings unchanged.
Result<MemorySettings> save_memory_settings(App& app, const MemorySettings& settings);

}  // namespace brivane::memory
