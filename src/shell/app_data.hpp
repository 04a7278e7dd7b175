#pragma once
// The application data folder and the files of the store and of app data.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace brivane {

inline constexpr const char* kAppIdentifier = "com.orlo.brivane-desktop";

// A path, or the error text that says why there is none.
struct PathResult {
  std::filesystem::path path;
  std::string error;
  bool ok() const { return error.empty(); }
};

// The system's text of an error number: "<message> (os error <code>)".
std::string os_error_text(int code);

// $XDG_DATA_HOME (else ~/.local/share) joined with the identifier; creates nothing.
PathResult app_data_dir();

// True when the key is non-empty and only ASCII letters, digits, '-' and '_'.
bool valid_store_key(std::string_view key);

// Creates the folder and the parents it lacks; an empty text on success, else the system's text.
// Folders made at or below the application data folder are the owner's alone (mode 0700): they
// hold the store, the boards and the memory databases, which keep source text.
std::string create_app_dirs(const std::filesystem::path& dir);

// Creates the file, empty and readable by the owner only (mode 0600), unless something is
// already there; a link in its place is not followed. Empty text on success or when it exists.
std::string create_private_file(const std::filesystem::path& file);

// Checks the key, creates the store folder and gives the key's store file.
PathResult store_file_path(std::string_view key);

// Writes the bytes so that a reader sees either the old or the new content, never half a file:
// a hidden temporary file in the same folder (its name never ends in ".json"), synced, then
// renamed over the file, and the folder synced. It writes as a plain write would, only whole:
// - a symbolic link is written through to its target (the link stays a link);
// - an existing file keeps its mode and, where the system allows, its owner and group;
// - a new file gets the mode of a plain create (0666 less the umask);
// - a file the caller may not write is refused with the system's text, even where the folder
//   would allow the rename; an existing path that is no regular file answers "Not a regular file"
//   (a folder: the system's "Is a directory").
// A failed write leaves the old file whole. Returns the error text, or an empty text on success.
// `new_file_mode` narrows the mode of a new file (kPrivateFile: the owner's alone).
inline constexpr unsigned kPrivateFile = 0600;
std::string write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned new_file_mode = 0666);
// The same, but the file ends up the owner's alone (mode 0600) whatever its mode was: for files
// that hold a secret.
std::string write_private_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Reads the whole file; an empty error on success. `missing` is set when the file does not exist.
std::string read_whole_file(const std::filesystem::path& path, std::string& out, bool* missing = nullptr);

inline constexpr const char* kNotRegularFile = "Not a regular file";

// Reads a regular file (or a link to one) whole, at most `max_bytes`: a FIFO, a device or a socket
// answers kNotRegularFile without blocking, a folder the system's "Is a directory", and a longer
// file `too_large`, unread. An empty error on success.
std::string read_regular_file(const std::filesystem::path& path, std::string& out, std::uint64_t max_bytes,
                              const std::string& too_large);

// True when the bytes are valid UTF-8.
bool valid_utf8(std::string_view bytes);
// The reader's text for a file that is not.
inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

}  // namespace brivane
