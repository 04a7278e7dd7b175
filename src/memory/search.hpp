#pragma once
// The read paths of a space's index: ranked full-text search over files, symbols and notes, and
// the graph query that returns a set of nodes with the edges between them. Both write nothing and
// open their own connections; they run on whichever thread calls them (memory commands, context
// packets, the agent control server's workers).
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/index_config.hpp"
#include "memory/result.hpp"

namespace brivane::memory {

// One full-text hit. JSON keys (in this order) are the field names given in the comments.
struct MemorySearchHit {
  std::string node_id;                    // "nodeId": file, symbol or note id
  std::string kind;                       // "kind": "file", "symbol" or a note's kind
  std::string title;                      // "title": relative path, symbol name or note title
  std::optional<std::string> path;        // "path": the node's file; none for notes
  std::optional<std::uint32_t> start_line;  // "startLine": symbols only
  std::optional<std::uint32_t> end_line;    // "endLine": symbols only
  std::string snippet;                    // "snippet": up to 24 tokens of the body, " … " for gaps
  double score = 0;                       // "score": bm25 with its sign turned; higher is better
  bool fresh = true;                      // "fresh"
};

struct GraphNodeRow {
  std::string id;
  std::string kind;
  std::string title;
  std::optional<std::string> path;  // the node's file; none for modules and notes
  bool fresh = true;
  std::int64_t updated_at = 0;      // "updatedAt", seconds since 1970
};

struct GraphEdgeRow {
  std::string id;
  std::string source_id;  // "sourceId"
  std::string target_id;  // "targetId"
  std::string kind;
  bool fresh = true;
};

struct GraphSnapshot {
  std::vector<GraphNodeRow> nodes;
  std::vector<GraphEdgeRow> edges;
};

// Limits of the read paths.
inline constexpr std::uint64_t kMaxSearchHits = 100;
inline constexpr std::uint64_t kMaxGraphSeeds = 500;
inline constexpr size_t kMaxQueryTokens = 12;

// The search tokens of a text, each an FTS5 string (the run between double quotes): runs of ASCII
// letters and digits, '_', and Unicode alphabetic or numeric characters, at least 2 bytes long,
// at most 12, in text order (repeats kept).
std::vector<std::string> query_tokens(std::string_view text);

// The best full-text hits for the text's tokens (joined by OR), at most min(limit, 100), ordered by
// bm25 and then by the node's updated_at, newest first. A text without tokens answers the empty
// list without opening the database. Snippets are made for the returned rows only.
Result<std::vector<MemorySearchHit>> search_index(const std::filesystem::path& db_path, std::string_view text,
                                                  std::uint64_t limit);

// The hits whose kind is exactly "symbol", in order.
std::vector<MemorySearchHit> keep_symbol_hits(std::vector<MemorySearchHit> hits);

// Seeds: the hits of the text (when given) or the most recently updated nodes; at most
// min(limit, 500) of them, and 1 when the limit is 0. Answers the seed nodes and exactly the edges
// whose two ends are both seeds. A text without tokens gives an empty snapshot.
Result<GraphSnapshot> query_graph(const MemoryIndexConfig& config, const std::optional<std::string>& text,
                                  std::uint64_t limit);

// The snapshot of given seeds (the nodes that exist, and the edges between two seeds); what
// `query_graph` answers once it has its seeds.
Result<GraphSnapshot> query_graph_seeds(const MemoryIndexConfig& config, const std::vector<std::string>& seeds);

// The graph around one node: the node itself, then the nodes it shares an edge with (most
// recently updated first), at most min(limit, 500) seeds in all, with the edges between them.
// When no node has the id, the id is searched as text, as `query_graph` does.
Result<GraphSnapshot> query_graph_around(const MemoryIndexConfig& config, const std::string& node_id,
                                         std::uint64_t limit);

// The records' own JSON forms (the agent control server's answers): keys in declared order, a
// missing optional value as null.
nlohmann::ordered_json hit_json(const MemorySearchHit& hit);
nlohmann::ordered_json hits_json(const std::vector<MemorySearchHit>& hits);
nlohmann::ordered_json snapshot_json(const GraphSnapshot& snapshot);

}  // namespace brivane::memory
