#pragma once
// The speech-to-text downloads: whisper models, the whisper program and the Parakeet model. Each is
// streamed to a temporary file beside its target while its SHA-256 is computed, checked against
// the digest of its source, unpacked into a staging folder when it is an archive, and put in place
// by one rename. One download of a target runs at a time; a second waits and then finds it done.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/updater.hpp"

namespace brivane {

inline constexpr const char* kModelFolder = "stt-model";
inline constexpr const char* kProgramFolder = "stt-bin";
inline constexpr const char* kParakeetModel = "parakeet-tdt-0.6b-v3-int8";
inline constexpr const char* kDownloadProgress = "stt-download-progress";
inline constexpr const char* kBinaryProgress = "stt-binary-progress";
inline constexpr const char* kDownloadComplete = "stt-download-complete";

// One event of a download: a progress event (with `downloaded` and `total` when sent per chunk,
// `skipped` for a target already in place), or the completion event.
struct DownloadEvent {
  std::string name;
  double progress = 0;
  std::optional<std::uint64_t> downloaded, total;
  bool skipped = false;
};
using DownloadEvents = std::function<void(const DownloadEvent&)>;

// The client settings of every download: connect within 30 s, fail under 1 KiB/s for 60 s.
struct SttTransfer {
  DownloadLimits limits;
  long connect_timeout_s = 30;
};

// "404 Not Found" (the HTTP library's reason phrases); a code without one gives
// "599 <unknown status code>".
std::string download_status_text(long code);

// Nothing on success, else the system's text or the integrity failure.
std::string verify_sha256(const std::filesystem::path& file, std::string_view expected);
std::string integrity_failure(std::string_view expected, std::string_view actual);
void remove_stale_file(const std::filesystem::path& file);

struct StreamRequest {
  std::string url;
  std::uint64_t max_size = 0;        // the body is cut past this many bytes
  std::filesystem::path temp;        // created once the status is a success
  std::string status_suffix;         // " downloading ggml-base.en.bin"
  std::function<void(std::uint64_t downloaded, std::uint64_t total)> on_chunk;  // only when a length is announced
  SttTransfer transfer;
};
// Streams the body into `temp`, hashing it on the way; `digest` gets the SHA-256 (lower-case hex)
// of every byte received. On failure the temporary file is removed and the text is answered.
std::string stream_download(const StreamRequest& request, std::string& digest);

// Unpack with the entry checks of each archive; files 0644, folders 0755, no owners, times or
// set-id bits. Nothing on success, else the failure's text (what was written stays).
std::string extract_whisper_zip(const std::filesystem::path& zip, const std::filesystem::path& dest);
std::string extract_parakeet_archive(const std::filesystem::path& archive, const std::filesystem::path& dest);

// The whisper program below `dir` ("whisper-cli", else "main"), searching `depth` folder levels.
std::optional<std::filesystem::path> find_whisper_binary(const std::filesystem::path& dir, int depth);
// The program in the application data folder's "stt-bin", or nothing.
std::optional<std::string> whisper_binary_path();

// The canonical model folder when `dest_dir` names it, else the failure text.
struct PathOrError {
  std::filesystem::path path;
  std::string error;
};
PathOrError validate_model_destination(std::string_view dest_dir);

struct DownloadOutcome {
  std::string value;  // a path, with '/' separators
  std::string error;  // empty on success
};
DownloadOutcome download_whisper_model(std::string_view dest_dir, std::string_view model, const DownloadEvents& events,
                                       const SttTransfer& transfer = {});
DownloadOutcome download_whisper_program(const DownloadEvents& events, const SttTransfer& transfer = {});
DownloadOutcome download_parakeet_model(const DownloadEvents& events, const SttTransfer& transfer = {});

}  // namespace brivane
