#pragma once
// The workspace indexer: brings one space's memory database up to date with its project folder.
//
// A run walks the folder (workspace_walk.hpp), admits files through the exclusions, the size
// limit, the text checks and the secret screen, reads, hashes and parses them with no database
// lock held, then writes everything in one short write transaction: changed files' rows, symbols,
// graph nodes and edges and full-text rows; removal of files not admitted; the "references"
// edges; the orphan clean-up; and "indexed_at". A run changes the index completely or not at all.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "memory/index_config.hpp"
#include "memory/result.hpp"

namespace brivane::memory {

struct IndexRefreshSummary {
  std::uint64_t scanned = 0;    // regular files the walk delivered
  std::uint64_t indexed = 0;    // files whose rows were written (new or changed text)
  std::uint64_t unchanged = 0;  // files whose stored hash equals their current text's
  std::uint64_t removed = 0;    // stored files this run did not admit
  std::uint64_t skipped = 0;    // walk errors and refused files
  std::int64_t finished_at = 0;  // seconds since 1970, taken at the start of the run
};

// {"scanned", "indexed", "unchanged", "removed", "skipped", "finishedAt"}, in this order.
nlohmann::ordered_json summary_json(const IndexRefreshSummary& summary);

// Records "repository_root", "branch" and "commit" from git (each left as it is when git gives
// nothing), then runs `index_workspace`. Callable from any thread with the config alone.
Result<IndexRefreshSummary> refresh_index(const MemoryIndexConfig& config);

// One indexing run.
Result<IndexRefreshSummary> index_workspace(const MemoryIndexConfig& config);

}  // namespace brivane::memory
