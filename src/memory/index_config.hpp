#pragma once
// The handle of one space's index, as the registry hands it to every index operation.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

namespace brivane::memory {

struct MemoryIndexConfig {
  std::string space_id;                  // ASCII letters, digits, '_' and '-'
  std::filesystem::path workspace_root;  // the canonical project folder
  std::filesystem::path db_path;         // "memory/<space id>.sqlite3" in the application data folder
  std::uint64_t max_file_bytes = 1024 * 1024;  // largest file to index; a file of exactly this size passes
};

// The largest file size to index, from the settings' `maxFileSizeKb`: clamped to 64..10240, times 1024.
inline std::uint64_t max_file_bytes_for_kb(std::uint64_t max_file_size_kb) {
  return std::clamp<std::uint64_t>(max_file_size_kb, 64, 10240) * 1024;
}

}  // namespace brivane::memory
