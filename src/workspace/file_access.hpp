#pragma once
// The file access of the files panel and the editor: list one folder, search a tree for file
// names, read a text file whole and write one whole. No state, no lock, nothing watched.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_data.hpp"

namespace brivane {

// One entry of a folder listing.
struct FileEntry {
  std::string name;  // invalid UTF-8 replaced by U+FFFD
  std::string path;  // the listed folder as given, "/", the name
  bool is_dir = false;  // a link to a folder is a file
};

// One hit of a file-name search.
struct SearchHit {
  std::string name;
  std::string path;  // the root joined with `rel`
  std::string rel;   // below the root, "/" between parts, no leading "/"
};

inline constexpr std::uint64_t kDefaultSearchLimit = 200;
inline constexpr std::uint64_t kMaxReadBytes = 32ull << 20;
inline constexpr const char* kFileTooLarge = "File is too large to open (over 32 MiB)";

// A value or the error text that rejects the call.
template <class T>
struct FileResult {
  T value{};
  std::string error;
  bool ok() const { return error.empty(); }
};

// True for the tool and build folders and system files left out of every listing and search
// (same case only: "Dist" stays).
bool skipped_name(std::string_view name);

// The entry for a name listed in `folder`, or nothing when the name is skipped.
std::optional<FileEntry> file_entry_from(std::string_view folder, std::string_view name, bool is_dir);

// Full Unicode lower case (ASCII text takes a fast path).
std::string unicode_lower(std::string_view text);

// Folders first, then by lower-cased name, bytewise; the sort using it is stable.
bool compare_file_entries(const FileEntry& a, const FileEntry& b);
// By lower-cased `rel`, bytewise.
bool compare_search_hits(const SearchHit& a, const SearchHit& b);

FileResult<std::vector<FileEntry>> read_dir(const std::string& path);
// UTF-8 text of a regular file of at most 32 MiB, as stored (line endings and byte-order mark kept).
FileResult<std::string> read_file(const std::string& path);
// Writes the text whole and atomically; see write_file_atomic. An empty text on success.
std::string write_file(const std::string& path, std::string_view content);
// Depth-first, last pushed folder first; stops at `limit` hits; never fails.
std::vector<SearchHit> search_files(const std::string& root, std::string_view query,
                                    std::optional<std::uint64_t> limit);

}  // namespace brivane
