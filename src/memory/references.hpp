#pragma once
// Reference resolution: edges of kind "references" from a file to the stored files that its
// relative import specs name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "memory/memory_db.hpp"

namespace brivane::memory {

// The candidate paths of one import spec in the file at `file_path` (relative, '/' separators),
// in order of preference, or nothing when the specifier is passed over (empty after cutting "?"/"#"
// and quotes, beginning with "/", holding "://", or beginning with "data:"). Pure.
std::optional<std::vector<std::string>> reference_candidates(std::string_view file_path, std::string_view spec);

// One import spec of a stored file.
struct FileImport {
  std::string file_id, path, spec;
};

// Writes the "references" edges of `imports`, in their order, to the files of `path_to_id` (path
// -> file id), with `updated_at` = run_time, inside the caller's transaction. For a caller that
// holds every stored file and import, which is what `index_references` reads.
Status add_references(Connection& db, const std::vector<FileImport>& imports,
                      const std::unordered_map<std::string, std::string>& path_to_id, std::int64_t run_time);

// Rebuilds every "references" edge inside the caller's transaction, with `updated_at` = run_time.
// The import specs of each stored file are its "imports" edges (the indexer keeps them equal to
// the file's current specs), so no stored text is read or parsed again.
Status index_references(Connection& db, std::int64_t run_time);

}  // namespace brivane::memory
