// The graph query of a space's index: seed nodes (search hits, the newest nodes, or one node and
// its neighbours) with exactly the edges that run between two seeds.
#include <algorithm>

#include "memory/memory_db.hpp"
#include "memory/row_reader.hpp"
#include "memory/search.hpp"
#include "shell/json_or_null.hpp"

namespace brivane::memory {

namespace {

// "?<from>,?<from+1>,...,?<from+count-1>"
std::string placeholders(size_t from, size_t count) {
  // Parameter numbers start where the caller says, so two lists can share one statement:
  // placeholders(4, 3) gives "?4,?5,?6".
  std::string list;
  for (size_t i = 0; i < count; ++i) list += (i ? ",?" : "?") + std::to_string(from + i);
  return list;
}

// A limit of 0 still asks for one seed, and the cap bounds how many parameters the seed queries
// bind.
std::uint64_t seed_count(std::uint64_t limit) { return limit == 0 ? 1 : std::min(limit, kMaxGraphSeeds); }

// The seed nodes and the edges between them, in the order the database gives them.
Result<GraphSnapshot> snapshot_of(Connection& db, const std::vector<std::string>& seeds) {
  GraphSnapshot out;
  if (seeds.empty()) return out;
  const size_t k = seeds.size();
  // Only numbered placeholders are joined into the SQL; the ids themselves are bound, so their
  // content can't alter the statement.
  const std::string first = placeholders(1, k);
  {
    // The left join keeps nodes that have no file row, and their path stays empty. An id listed
    // twice yields one node, and an id not in the table yields none.
    auto q = db.prepare(
        "SELECT n.id,n.kind,n.title,f.path,n.fresh,n.updated_at FROM graph_nodes n LEFT JOIN files f ON "
        "f.id=n.file_id WHERE n.id IN (" + first + ")");
    if (!q) return Error{q.error()};
    for (size_t i = 0; i < k; ++i) q->bind(static_cast<int>(i + 1), seeds[i]);
    while (q->next()) {
      RowReader row(*q);
      GraphNodeRow node;
      node.id = row.text(0);
      node.kind = row.text(1);
      node.title = row.text(2);
      node.path = row.optional_text(3);
      node.fresh = row.integer(4) != 0;
      node.updated_at = row.integer(5);
      if (!row.ok()) return Error{row.error()};
      out.nodes.push_back(std::move(node));
    }
    // The loop ends both at the last row and on an error, so this check keeps a partial list from
    // passing as a full one.
    if (q->failed()) return Error{q->error().error()};
  }
  {
    // Both ends must be seeds, so no edge points at a node outside the list. With three seeds the
    // sources are ?1 to ?3 and the targets ?4 to ?6, which is why each seed is bound twice below.
    auto q = db.prepare("SELECT id,source_id,target_id,kind,fresh FROM graph_edges WHERE source_id IN (" + first +
                        ") AND target_id IN (" + placeholders(k + 1, k) + ")");
    if (!q) return Error{q.error()};
    for (size_t i = 0; i < k; ++i) {
      q->bind(static_cast<int>(i + 1), seeds[i]);
      q->bind(static_cast<int>(k + i + 1), seeds[i]);
    }
    while (q->next()) {
      RowReader row(*q);
      GraphEdgeRow edge;
      edge.id = row.text(0);
      edge.source_id = row.text(1);
      edge.target_id = row.text(2);
      edge.kind = row.text(3);
      edge.fresh = row.integer(4) != 0;
      if (!row.ok()) return Error{row.error()};
      out.edges.push_back(std::move(edge));
    }
    if (q->failed()) return Error{q->error().error()};
  }
  return out;
}

}  // namespace

// Seeds come from a text search when text is given, otherwise from the most recently updated
// nodes; either way snapshot_of then reads the rows and edges.
Result<GraphSnapshot> query_graph(const MemoryIndexConfig& config, const std::optional<std::string>& text,
                                  std::uint64_t limit) {
  auto db = open_index_connection(config.db_path);
  if (!db) return Error{db.error()};
  const std::uint64_t n = seed_count(limit);
  std::vector<std::string> seeds;
  if (text) {
    auto hits = search_index(config.db_path, *text, n);
    if (!hits) return Error{hits.error()};
    for (auto& h : *hits) seeds.push_back(std::move(h.node_id));
  } else {
    auto q = db->prepare("SELECT id FROM graph_nodes ORDER BY updated_at DESC LIMIT ?1");
    if (!q) return Error{q.error()};
    q->bind(1, static_cast<std::int64_t>(n));
    while (q->next())
      if (q->type(0) == SQLITE_TEXT) seeds.emplace_back(q->text(0));
  }
  return snapshot_of(*db, seeds);
}

// The node itself takes the first seed slot and its direct neighbours fill the rest, most recently
// updated first.
Result<GraphSnapshot> query_graph_around(const MemoryIndexConfig& config, const std::string& node_id,
                                         std::uint64_t limit) {
  auto db = open_index_connection(config.db_path);
  if (!db) return Error{db.error()};
  {
    auto q = db->prepare("SELECT 1 FROM graph_nodes WHERE id=?1");
    if (!q) return Error{q.error()};
    q->bind(1, node_id);
    // An id that names no node is used as search text instead, with the caller's limit passed on
    // unchanged.
    if (!q->next()) {
      if (q->failed()) return Error{q->error().error()};
      return query_graph(config, node_id, limit);
    }
  }
  const std::uint64_t n = seed_count(limit);
  std::vector<std::string> seeds{node_id};
  // With a limit of 0 or 1 the node stands alone and the neighbour query is skipped; with 10, up
  // to nine neighbours join it.
  if (n > 1) {
    // Edges count in both directions, and UNION drops a neighbour linked both ways. Leaving out ?1
    // stops a self-edge from using up a slot, and the id breaks ties so the cut at the limit is
    // stable.
    auto q = db->prepare(
        "SELECT id FROM graph_nodes WHERE id IN (SELECT target_id FROM graph_edges WHERE source_id=?1 UNION "
        "SELECT source_id FROM graph_edges WHERE target_id=?1) AND id<>?1 ORDER BY updated_at DESC, id LIMIT ?2");
    if (!q) return Error{q.error()};
    q->bind(1, node_id).bind(2, static_cast<std::int64_t>(n - 1));
    while (q->next())
      if (q->type(0) == SQLITE_TEXT) seeds.emplace_back(q->text(0));
    if (q->failed()) return Error{q->error().error()};
  }
  return snapshot_of(*db, seeds);
}

// The seeds are used as given, without going through seed_count, and an empty list returns before
// the database is opened.
Result<GraphSnapshot> query_graph_seeds(const MemoryIndexConfig& config, const std::vector<std::string>& seeds) {
  if (seeds.empty()) return GraphSnapshot{};
  auto db = open_index_connection(config.db_path);
  if (!db) return Error{db.error()};
  return snapshot_of(*db, seeds);
}

nlohmann::ordered_json snapshot_json(const GraphSnapshot& snapshot) {
  using OJ = nlohmann::ordered_json;
  // Made an array up front so that an empty snapshot gives [] and not null.
  OJ nodes = OJ::array();
  for (const auto& n : snapshot.nodes) {
    OJ j;
    j["id"] = n.id;
    j["kind"] = n.kind;
    j["title"] = n.title;
    j["path"] = or_null<OJ>(n.path);
    j["fresh"] = n.fresh;
    j["updatedAt"] = n.updated_at;
    nodes.push_back(std::move(j));
  }
  OJ edges = OJ::array();
  for (const auto& e : snapshot.edges) {
    OJ j;
    j["id"] = e.id;
    j["sourceId"] = e.source_id;
    j["targetId"] = e.target_id;
    j["kind"] = e.kind;
    j["fresh"] = e.fresh;
    edges.push_back(std::move(j));
  }
  OJ out;
  out["nodes"] = std::move(nodes);
  out["edges"] = std::move(edges);
  return out;
}

}  // namespace brivane::memory
