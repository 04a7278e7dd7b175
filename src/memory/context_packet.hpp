#pragma once
// Context packets: what the index knows that bears on a task described in words, cut to a budget
// of estimated tokens (four bytes of text per token, rounded up per item).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/index_config.hpp"
#include "memory/result.hpp"
#include "memory/search.hpp"

namespace brivane {
class App;
}

namespace brivane::memory {

inline constexpr std::uint64_t kDefaultTokenBudget = 4000;
inline constexpr std::uint64_t kMinTokenBudget = 256;
inline constexpr std::uint64_t kMaxTokenBudget = 32000;
inline constexpr std::uint64_t kContextHits = 50;

// JSON keys, in this order: task, workspaceId, repositoryRoot, branch, commit, indexedAt,
// estimatedTokens, results.
struct ContextSelection {
  std::string task;
  std::string workspace_id;
  std::string repository_root;
  std::optional<std::string> branch;
  std::optional<std::string> commit;
  std::int64_t indexed_at = 0;  // 0 when absent or not a number
  std::uint64_t estimated_tokens = 0;  // may exceed the budget: titles are never cut
  std::vector<MemorySearchHit> results;
};

// The budget clamped to 256..32,000.
std::uint64_t clamp_token_budget(std::uint64_t budget);

// The best 50 hits for the task, kept while at least 24 tokens of the budget remain; a snippet
// longer than (remaining x 4) bytes is cut to that many characters. With the index's branch,
// commit and last indexing time.
Result<ContextSelection> build_context(const MemoryIndexConfig& config, std::string_view task, std::uint64_t budget);

nlohmann::ordered_json selection_json(const ContextSelection& selection);

// The front end's packet for a task: {constraints, decisions, files, graph, recentChanges, summary,
// symbols, task}, every object's keys in ascending byte order. Resolves the space itself; the
// budget is 4,000 when none is given.
Result<nlohmann::json> memory_context_for_task(App& app, std::string_view space_id,
                                               const std::optional<std::string>& folder, const std::string& task,
                                               const std::optional<std::uint64_t>& token_budget);

}  // namespace brivane::memory
