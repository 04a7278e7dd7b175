#pragma once
// Where the speech-to-text downloads come from: one table of sources, each with its https address,
// its exact size and its SHA-256 digest. A source without a digest is never fetched.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivane {

struct SttSource {
  std::string url;
  std::uint64_t size = 0;   // bytes; a body longer than this is cut there
  std::string sha256;       // 64 hexadecimal characters; empty when none is verified
  bool verified() const { return sha256.size() == 64 && size > 0; }
};

// The names of the table: the whisper model files, the program archive and the Parakeet archive.
inline constexpr const char* kWhisperProgramSource = "whisper-cli";
inline constexpr const char* kParakeetSource = "parakeet-v3-int8.tar.gz";

// The whisper model files the system knows, in table order.
const std::vector<std::string>& whisper_model_files();

// The source of a name in the table, or nothing for a name outside it.
std::optional<SttSource> stt_source(std::string_view name);

// "No verified download is available for " + name
std::string no_verified_download(std::string_view name);

// Replaces the table with the JSON file's: an object of name -> {"url", "size", "sha256"}.
// Names it leaves out keep no source. An empty text on success, else why the file was refused.
std::string load_stt_sources(const std::filesystem::path& file);

// "--stt-sources FILE" among the arguments loads that file (tests only); an empty text when the
// flag is absent or the file was loaded, else why not.
std::string apply_stt_sources_flag(int argc, char** argv);

}  // namespace brivane
