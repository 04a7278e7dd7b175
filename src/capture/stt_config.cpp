/*
 * Converts the speech-to-text settings between JSON and SttConfig and finds the path of their
 * file. Text is first parsed with a watch for repeated keys, then handed to the decoder, which
 * fills a default SttConfig field by field and stops at the first value that does not fit. A
 * single key table drives both the object form and the array form.
 */
#include "capture/stt_config.hpp"

#include <array>

#include "shell/app_data.hpp"
#include "shell/json_describe.hpp"
#include "shell/json_strict.hpp"

namespace brivane {

namespace {

using Json = nlohmann::json;

// The position in this table is the field index in set_field and the place in an array, so a
// change of order must be made in both.
constexpr std::array<const char*, 6> kKeys = {"model_path", "device_name", "mode", "shortcut_key", "language", "engine_type"};

std::optional<std::string> set_field(SttConfig& c, std::size_t index, const Json& v) {
  if (index == 1) {
    if (v.is_null()) {
      c.device_name.reset();
      return std::nullopt;
    }
    if (!v.is_string()) return "invalid type: " + describe_json(v) + ", expected a string";
    c.device_name = v.get<std::string>();
    return std::nullopt;
  }
  if (!v.is_string()) return "invalid type: " + describe_json(v) + ", expected a string";
  // Slot 1 is null because `device_name` is optional and has been handled above; the order must
  // match kKeys.
  std::string* fields[] = {&c.model_path, nullptr, &c.mode, &c.shortcut_key, &c.language, &c.engine_type};
  *fields[index] = v.get<std::string>();
  return std::nullopt;
}

bool is_config_key(const std::string& key) {
  for (const char* k : kKeys)
    if (key == k) return true;
  return false;
}

}  // namespace

SttConfigOrError decode_stt_config(const Json& value) {
  SttConfigOrError out;
  if (value.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = value.find(kKeys[i]);
      if (it == value.end()) continue;
      // An error gives back a default config, not the half-filled one. With several bad values,
      // the first in kKeys order is reported.
      if (auto error = set_field(out.config, i, *it)) return {{}, error};
    }
    return out;
  }
  if (value.is_array()) {
    // A shorter array is accepted and leaves the remaining fields at their defaults; seven values
    // are refused.
    if (value.size() > kKeys.size())
      return {{}, "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array"};
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto error = set_field(out.config, i, value[i])) return {{}, error};
    return out;
  }
  return {{}, "invalid type: " + describe_json(value) + ", expected struct SttConfig"};
}

SttConfigOrError parse_stt_config(std::string_view text) {
  // An empty path means the top level, so a repeat inside a nested value or of an unknown key is
  // not reported.
  auto parsed = parse_watching_repeats(
      text, [](const std::vector<std::string>& path, const std::string& key) { return path.empty() && is_config_key(key); });
  if (!parsed.value) return {{}, parsed.parse_error};
  if (parsed.repeated) return {{}, duplicate_field(*parsed.repeated)};
  return decode_stt_config(*parsed.value);
}

std::optional<std::string> repeated_stt_key(std::string_view payload, const std::string& key) {
  auto parsed = parse_watching_repeats(payload, [&key](const std::vector<std::string>& path, const std::string& k) {
    // Matches keys directly inside the object under `key`, such as `mode` within `config`.
    return path.size() == 1 && path[0] == key && is_config_key(k);
  });
  if (!parsed.repeated) return std::nullopt;
  return duplicate_field(*parsed.repeated);
}

std::string stt_config_text(const SttConfig& c) {
  nlohmann::ordered_json j;
  j["model_path"] = c.model_path;
  j["device_name"] = c.device_name ? nlohmann::ordered_json(*c.device_name) : nlohmann::ordered_json(nullptr);
  j["mode"] = c.mode;
  j["shortcut_key"] = c.shortcut_key;
  j["language"] = c.language;
  j["engine_type"] = c.engine_type;
  return json_text(j);
}

SttConfigPath stt_config_path() {
  auto dir = app_data_dir();
  if (!dir.ok()) return {{}, dir.error};
  if (auto error = create_app_dirs(dir.path); !error.empty()) return {{}, error};
  return {(dir.path / kSttConfigFile).string(), {}};
}

}  // namespace brivane
