#pragma once
// The records that the memory commands answer the front end's memory tool with: a node for
// anything the memory knows, its place in the project, an edge, a graph and an index's status,
// and the three conversions that make nodes from search hits, notes and graph snapshots. Times
// here are milliseconds since 1970.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "memory/notes.hpp"
#include "memory/search.hpp"

namespace brivane::memory {

struct MemorySource {
  std::string path;  // relative to the space's folder, '/' separators
  std::optional<std::uint32_t> start_line;
  std::optional<std::uint32_t> end_line;
};

struct MemoryNode {
  std::string id;
  std::string kind;   // "file", "symbol", "module" or a note kind
  std::string label;  // relative path, symbol name, module specifier or note title
  std::optional<std::string> summary;  // the snippet or the note body; none for graph nodes
  std::string freshness;               // "fresh", "stale" or "superseded"
  std::optional<MemorySource> source;
  nlohmann::json metadata = nlohmann::json::object();  // keys in ascending byte order
};

struct MemoryEdge {
  std::string id;
  std::string source;
  std::string target;
  std::string kind;
};

struct MemoryGraph {
  std::vector<MemoryNode> nodes;
  std::vector<MemoryEdge> edges;
};

struct MemoryStatus {
  bool enabled = true;
  std::string state;  // "indexing", "ready" or "empty"
  std::uint64_t indexed_files = 0;
  std::uint64_t symbols = 0;
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  std::uint64_t database_bytes = 0;
  std::optional<std::int64_t> last_indexed_at;  // milliseconds
  std::optional<std::string> branch;
  std::optional<std::string> commit;
  std::optional<std::string> message;  // none at present
};

// metadata {score}; source only for hits with a path (lines only for symbols).
std::vector<MemoryNode> hits_to_nodes(std::vector<MemorySearchHit> hits);
// metadata {createdAt (ms), supersededBy}; "superseded" when replaced; source from the source path.
std::vector<MemoryNode> notes_to_nodes(std::vector<MemoryNote> notes);
// summary none, metadata {updatedAt (ms)}; the edges' fresh flag is dropped.
MemoryGraph graph_to_nodes(GraphSnapshot snapshot);

// JSON of the records. `J` = nlohmann::ordered_json gives the keys in the records' declared order
// (the form a command answers with); `J` = nlohmann::json gives them in ascending byte order (the
// form inside a context packet). Absent optional values are null; no key is left out.
template <class J> J to_json(const MemorySource& source);
template <class J> J to_json(const MemoryNode& node);
template <class J> J to_json(const std::vector<MemoryNode>& nodes);
template <class J> J to_json(const MemoryEdge& edge);
template <class J> J to_json(const MemoryGraph& graph);
nlohmann::ordered_json to_json(const MemoryStatus& status);

}  // namespace brivane::memory
