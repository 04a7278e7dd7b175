/*
 * Keeps the table of download sources behind one mutex and answers lookups by name. The table
 * starts from the built-in list at its first use; loading a JSON file replaces it whole, so
 * entries of the two are never mixed. Lookups hand out copies, so an entry fetched before a load
 * keeps its old values.
 */
#include "capture/stt_sources.hpp"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "shell/app_data.hpp"

namespace brivane {

namespace {

constexpr const char* kModelBase = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";

// No digest below has been computed over its file or published as SHA-256 by its publisher yet,
// so every download is refused until one is filled in (with the file's exact size).
std::map<std::string, SttSource, std::less<>> builtin_sources() {
  std::map<std::string, SttSource, std::less<>> table;
  for (const auto& file : whisper_model_files()) table[file] = {kModelBase + file, 0, ""};
  // The pinned program release ships no Linux build.
  table[kWhisperProgramSource] = {"", 0, ""};
  // The Parakeet archive has no address of its own publisher yet.
  table[kParakeetSource] = {"", 0, ""};
  return table;
}

std::mutex table_mutex;
// Callers hold table_mutex while they use the reference, since a load may replace the map behind
// it.
std::map<std::string, SttSource, std::less<>>& table() {
  static auto sources = builtin_sources();
  return sources;
}

}  // namespace

const std::vector<std::string>& whisper_model_files() {
  static const std::vector<std::string> files{
      "ggml-tiny.bin",   "ggml-tiny.en.bin",   "ggml-base.bin",     "ggml-base.en.bin",
      "ggml-small.bin",  "ggml-small.en.bin",  "ggml-medium.bin",   "ggml-medium.en.bin",
      "ggml-large-v1.bin", "ggml-large-v2.bin", "ggml-large-v3.bin", "ggml-large-v3-turbo.bin"};
  return files;
}

std::optional<SttSource> stt_source(std::string_view name) {
  std::lock_guard lock(table_mutex);
  auto it = table().find(name);
  // A name outside the table gives nothing, while a known name without a digest still gives an
  // entry, whose verified() is false.
  if (it == table().end()) return std::nullopt;
  return it->second;
}

std::string no_verified_download(std::string_view name) {
  return "No verified download is available for " + std::string(name);
}

std::string load_stt_sources(const std::filesystem::path& file) {
  std::string text;
  if (auto error = read_whole_file(file, text); !error.empty()) return error;
  // With exceptions off, malformed text becomes a discarded value, which is not an object, so the
  // next check refuses it too.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return "The download sources file is not a JSON object";
  // Filled aside and moved in after the last entry passes: one bad entry leaves the current table
  // untouched.
  std::map<std::string, SttSource, std::less<>> sources;
  for (const auto& [name, entry] : json.items()) {
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string())
      return "The download source " + name + " has no address";
    SttSource s;
    s.url = entry["url"];
    // A size that is negative, fractional or text is passed over and stays 0, which makes
    // verified() false.
    if (auto size = entry.find("size"); size != entry.end() && size->is_number_unsigned()) s.size = *size;
    if (auto digest = entry.find("sha256"); digest != entry.end() && digest->is_string()) s.sha256 = *digest;
    sources[name] = std::move(s);
  }
  std::lock_guard lock(table_mutex);
  table() = std::move(sources);
  return "";
}

// A repeated flag loads each file in turn and the last table stays; the first failure ends the
// scan.
std::string apply_stt_sources_flag(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--stt-sources") {
      if (i + 1 >= argc) return "--stt-sources needs a file";
      if (auto error = load_stt_sources(argv[i + 1]); !error.empty()) return "--stt-sources " + std::string(argv[i + 1]) + ": " + error;
    }
  return "";
}

}  // namespace brivane
