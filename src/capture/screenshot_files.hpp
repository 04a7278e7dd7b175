#pragma once
// The screenshots folder and its files: names, the listing, the path check, data URLs, and the
// writing of a new screenshot under a name no other file holds.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_data.hpp"

namespace brivane {

// "screenshots" in the application data folder; creates nothing.
PathResult screenshots_dir();
// The same, created with its parents.
PathResult ensure_screenshots_dir();

// Milliseconds since 1970 by the system clock (0 before 1970).
std::uint64_t clock_ms();
// "screenshot_" + ms + ".png"
std::string screenshot_file_name(std::uint64_t ms);

// A screenshot entry: at least 4 characters, ends in ".png" (case-sensitive), no leading ".".
bool is_screenshot_name(std::string_view name);

struct ScreenshotInfo {
  std::string path;      // "/"-separated
  std::string filename;  // invalid UTF-8 replaced
  std::uint64_t created_at = 0;  // last-write time, ms since 1970
};
// The record's JSON text, keys in their declared order.
std::string screenshot_info_json(const ScreenshotInfo& info);

// The newest `limit` screenshots of the folder, newest first (a stable sort: equal times keep
// the listing's order). A missing folder gives none; the system's text when it cannot be listed.
std::string list_screenshots(const std::filesystem::path& dir, std::size_t limit, std::vector<ScreenshotInfo>& out);
// The total size of every screenshot entry; a missing folder gives 0.
std::string screenshots_size(const std::filesystem::path& dir, std::uint64_t& out);

// Resolves `given` with links followed and accepts it only when it lies inside the folder, by
// path components; the canonical path in `out`, or the refusal.
std::string check_inside(const std::filesystem::path& dir, const std::string& given, std::filesystem::path& out);

// Standard base64 with padding, no white space; decoding refuses anything else, padding bits
// that are not zero included.
std::string encode_base64(std::string_view bytes);
std::string decode_base64(std::string_view text, std::string& out);

inline constexpr const char* kPngDataUrlPrefix = "data:image/png;base64,";
// The bytes of a "data:image/png;base64," URL; "Invalid data URL" or the decoder's message.
std::string decode_png_data_url(std::string_view url, std::string& out);

// Writes a new screenshot: `write` fills a hidden temporary file in the folder (by descriptor;
// its error text fails the save), then the file takes the name of the clock's millisecond
// without ever replacing a file there (a taken name moves on to the next number). A failure
// leaves no file behind. The new file's path in `out`.
std::string save_new_screenshot(const std::filesystem::path& dir, const std::function<std::string(int fd)>& write,
                                std::filesystem::path& out);

// The path as the page sees it: invalid UTF-8 replaced, "\" as "/".
std::string page_path(const std::filesystem::path& path);

}  // namespace brivane
