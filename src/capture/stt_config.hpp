#pragma once
// The speech-to-text settings as JSON, and their file "stt-config.json" in the application data
// folder.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "capture/stt_state.hpp"

namespace brivane {

inline constexpr const char* kSttConfigFile = "stt-config.json";

// Every key optional (its default when missing), unknown keys skipped, `device_name` a text or
// null, the others texts; an array holds the values in key order. The reason it does not fit
// otherwise: "invalid type: map, expected a string", "invalid type: integer `1`, expected struct
// SttConfig", ...
struct SttConfigOrError {
  SttConfig config;
  std::optional<std::string> error;
};
SttConfigOrError decode_stt_config(const nlohmann::json& value);
// From text, where a key given twice is refused too: "duplicate field `mode`".
SttConfigOrError parse_stt_config(std::string_view text);
// For a command's JSON text: "duplicate field `mode`" when the settings under `key` repeat one.
std::optional<std::string> repeated_stt_key(std::string_view payload, const std::string& key);

// Compact JSON, the six keys in their order, `device_name` null when none.
std::string stt_config_text(const SttConfig& config);

// The settings file's path; the application data folder is created when missing. Failure: the
// resolver's or the system's text.
struct SttConfigPath {
  std::string path;
  std::string error;
};
SttConfigPath stt_config_path();

}  // namespace brivane
