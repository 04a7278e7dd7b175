/*
 * Picks the code-memory hits for a task that fit a token budget and adds what an agent needs
 * around them. Both entry points run the same search and hand its hits to one shared budget walk,
 * which consumes them and shortens long snippets. One then adds the index's branch, commit and
 * time, giving a selection that can be written as ordered JSON. The other turns the hits into
 * nodes and joins them with a graph and decision notes in a single packet. Each returns the error
 * of the first step that fails, without a partial answer.
 */
#include "memory/context_packet.hpp"

#include <algorithm>

#include "memory/memory_db.hpp"
#include "memory/memory_registry.hpp"
#include "memory/notes.hpp"
#include "memory/records.hpp"
#include "memory/text_utf8.hpp"
#include "shell/json_or_null.hpp"

namespace brivane::memory {

namespace {

// The first `count` characters of the text.
std::string first_chars(const std::string& text, std::uint64_t count) {
  // The decoder moves i past one whole character per round, so the cut never splits a multi-byte
  // sequence. A text shorter than the count is returned whole.
  size_t i = 0;
  for (std::uint64_t n = 0; n < count && i < text.size(); ++n) decode_utf8(text, i);
  return text.substr(0, i);
}

// Estimates one token for every four bytes, rounded up: 4 bytes give 1 and 5 give 2.
std::uint64_t tokens_for_bytes(std::uint64_t bytes) { return (bytes + 3) / 4; }

}  // namespace

std::uint64_t clamp_token_budget(std::uint64_t budget) {
  return std::clamp(budget, kMinTokenBudget, kMaxTokenBudget);
}

// The walk over the hits, best first, while the budget lasts.
static void select_within_budget(ContextSelection& out, std::vector<MemorySearchHit> hits, std::uint64_t budget) {
  for (auto& hit : hits) {
    // The title is added after the snippet has been cut, so the total can pass the budget. The
    // test gives 0 then, where the unsigned subtraction would wrap to a huge number.
    std::uint64_t remaining = out.estimated_tokens >= budget ? 0 : budget - out.estimated_tokens;
    // Ends the walk instead of trying later hits, so the selection is always an unbroken run from
    // the best hit down. With a budget of 1000 and 980 spent, 20 remain and no further hit is
    // taken.
    if (remaining < 24) break;
    // Turns tokens back into text length with the same factor of four: with 30 tokens left, a
    // snippet longer than 120 bytes is cut to its first 120 characters.
    if (hit.snippet.size() > remaining * 4) hit.snippet = first_chars(hit.snippet, remaining * 4);
    out.estimated_tokens += tokens_for_bytes(hit.snippet.size() + hit.title.size());
    out.results.push_back(std::move(hit));
  }
}

Result<ContextSelection> build_context(const MemoryIndexConfig& config, std::string_view task,
                                       std::uint64_t budget) {
  budget = clamp_token_budget(budget);
  auto hits = search_index(config.db_path, task, kContextHits);
  if (!hits) return Error{hits.error()};
  ContextSelection out;
  select_within_budget(out, std::move(*hits), budget);
  auto db = open_index_connection(config.db_path);
  if (!db) return Error{db.error()};
  auto indexed_at = get_metadata(*db, "indexed_at");
  if (!indexed_at) return Error{indexed_at.error()};
  auto branch = get_metadata(*db, "branch");
  if (!branch) return Error{branch.error()};
  auto commit = get_metadata(*db, "commit");
  if (!commit) return Error{commit.error()};
  out.task = std::string(task);
  out.workspace_id = config.space_id;
  out.repository_root = lossy_utf8(config.workspace_root.native());
  out.branch = std::move(*branch);
  out.commit = std::move(*commit);
  // An index time that is absent or not a decimal number becomes 0; only a failed read of the
  // metadata is returned as an error.
  out.indexed_at = *indexed_at ? parse_decimal_i64(**indexed_at).value_or(0) : 0;
  return out;
}

nlohmann::ordered_json selection_json(const ContextSelection& s) {
  using OJ = nlohmann::ordered_json;
  OJ j;
  j["task"] = s.task;
  j["workspaceId"] = s.workspace_id;
  j["repositoryRoot"] = s.repository_root;
  // An absent branch or commit is written as null, so the key is present either way.
  j["branch"] = or_null<OJ>(s.branch);
  j["commit"] = or_null<OJ>(s.commit);
  j["indexedAt"] = s.indexed_at;
  j["estimatedTokens"] = s.estimated_tokens;
  j["results"] = hits_json(s.results);
  return j;
}

Result<nlohmann::json> memory_context_for_task(App& app, std::string_view space_id,
                                               const std::optional<std::string>& folder, const std::string& task,
                                               const std::optional<std::uint64_t>& token_budget) {
  using Json = nlohmann::json;
  auto config = open_space(app, space_id, folder);
  if (!config) return Error{config.error()};
  // The limits are applied only to a budget the caller gave; without one the default is used as it
  // is.
  std::uint64_t budget = token_budget ? clamp_token_budget(*token_budget) : kDefaultTokenBudget;
  // One search serves both the selection and the graph: the graph of the task is seeded with the
  // hits of the same text under the same limit of 50.
  auto hits = search_index(config->db_path, task, kContextHits);
  if (!hits) return Error{hits.error()};
  std::vector<std::string> seeds;
  // The ids must be copied before the hits are moved into the walk below. They cover all hits
  // found, so the graph also grows from those the budget leaves out.
  for (const auto& h : *hits) seeds.push_back(h.node_id);
  ContextSelection selection;
  select_within_budget(selection, std::move(*hits), budget);
  // Takes the selected hits over, so selection.results must not be read after this. The files and
  // the summary count below come from these nodes and so reflect the budget.
  auto symbols = hits_to_nodes(std::move(selection.results));
  Json files = Json::array();
  for (const auto& node : symbols)
    if (node.source) files.push_back(to_json<Json>(*node.source));
  auto graph = query_graph_seeds(*config, seeds);
  if (!graph) return Error{graph.error()};
  auto decisions = list_notes(*config, std::string("decision"), 20);
  if (!decisions) return Error{decisions.error()};

  Json packet = Json::object();
  packet["task"] = task;
  packet["summary"] = std::to_string(symbols.size()) + " relevant codebase memory items";
  packet["files"] = std::move(files);
  packet["symbols"] = to_json<Json>(symbols);
  packet["decisions"] = to_json<Json>(notes_to_nodes(std::move(*decisions)));
  packet["constraints"] = Json::array();
  packet["recentChanges"] = Json::array();
  packet["graph"] = to_json<Json>(graph_to_nodes(std::move(*graph)));
  return packet;
}

}  // namespace brivane::memory
