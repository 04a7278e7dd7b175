#pragma once
// MemoryRegistry: the cache of resolved space indexes and the set of spaces being indexed.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace brivane {

struct SpaceIndex {
  std::string space_id;
  std::filesystem::path root;     // canonical project folder
  std::filesystem::path db_path;  // the space's database
  std::uint64_t max_file_bytes = 0;
};

struct MemoryRegistry {
  std::mutex cache_mutex;
  std::map<std::string, SpaceIndex> cache;  // key: space id + '\0' + canonical folder
  std::mutex indexing_mutex;
  std::set<std::string> indexing;  // space ids whose indexing thread runs
};

}  // namespace brivane
