/*
 * Reshapes search hits, notes and graph rows into one node form, then writes nodes, edges, graphs
 * and status as JSON. The converters take their input by value and move the strings out of it, so
 * a caller that still needs its records must pass a copy. The templates call one another with the
 * same J (graph to node list to node to source), which keeps one key order policy through the
 * whole tree.
 */
#include "memory/records.hpp"

#include "shell/json_or_null.hpp"

namespace brivane::memory {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::vector<MemoryNode> hits_to_nodes(std::vector<MemorySearchHit> hits) {
  std::vector<MemoryNode> out;
  out.reserve(hits.size());
  for (auto& h : hits) {
    MemoryNode n;
    n.id = std::move(h.node_id);
    n.kind = std::move(h.kind);
    n.label = std::move(h.title);
    n.summary = std::move(h.snippet);
    n.freshness = h.fresh ? "fresh" : "stale";
    // Without a path the source stays unset, and the hit's line numbers are dropped with it.
    if (h.path) n.source = MemorySource{std::move(*h.path), h.start_line, h.end_line};
    // The inner braces hold a pair that begins with a string, so the library builds an object,
    // {"score": 1.5}, and not an array.
    n.metadata = Json{{"score", h.score}};
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<MemoryNode> notes_to_nodes(std::vector<MemoryNote> notes) {
  std::vector<MemoryNode> out;
  out.reserve(notes.size());
  for (auto& note : notes) {
    MemoryNode n;
    n.id = std::move(note.id);
    n.kind = std::move(note.kind);
    n.label = std::move(note.title);
    n.summary = std::move(note.body);
    n.freshness = note.superseded_by ? "superseded" : "fresh";
    if (note.source_path) n.source = MemorySource{std::move(*note.source_path), std::nullopt, std::nullopt};
    n.metadata = Json::object();
    // Stored times are seconds: 1700000000 becomes 1700000000000.
    n.metadata["createdAt"] = note.created_at * 1000;
    n.metadata["supersededBy"] = or_null(note.superseded_by);
    out.push_back(std::move(n));
  }
  return out;
}

MemoryGraph graph_to_nodes(GraphSnapshot snapshot) {
  MemoryGraph g;
  g.nodes.reserve(snapshot.nodes.size());
  for (auto& row : snapshot.nodes) {
    MemoryNode n;
    n.id = std::move(row.id);
    n.kind = std::move(row.kind);
    n.label = std::move(row.title);
    n.freshness = row.fresh ? "fresh" : "stale";
    if (row.path) n.source = MemorySource{std::move(*row.path), std::nullopt, std::nullopt};
    n.metadata = Json{{"updatedAt", row.updated_at * 1000}};
    g.nodes.push_back(std::move(n));
  }
  g.edges.reserve(snapshot.edges.size());
  for (auto& e : snapshot.edges)
    g.edges.push_back(MemoryEdge{std::move(e.id), std::move(e.source_id), std::move(e.target_id), std::move(e.kind)});
  return g;
}

template <class J>
J to_json(const MemorySource& s) {
  J j;
  j["path"] = s.path;
  // Both branches are wrapped in J because a number and nullptr have no common type for the
  // conditional operator.
  j["startLine"] = s.start_line ? J(*s.start_line) : J(nullptr);
  j["endLine"] = s.end_line ? J(*s.end_line) : J(nullptr);
  return j;
}

template <class J>
J to_json(const MemoryNode& n) {
  J j;
  j["id"] = n.id;
  j["kind"] = n.kind;
  j["label"] = n.label;
  j["summary"] = n.summary ? J(*n.summary) : J(nullptr);
  j["freshness"] = n.freshness;
  j["source"] = n.source ? to_json<J>(*n.source) : J(nullptr);
  // The stored metadata is already sorted by key, so it stays in ascending order even inside an
  // ordered node. Parentheses matter here: braces could wrap the object in a one-element array.
  j["metadata"] = J(n.metadata);
  return j;
}

template <class J>
J to_json(const std::vector<MemoryNode>& nodes) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  J list = J::array();
  for (const auto& n : nodes) list.push_back(to_json<J>(n));
  return list;
}

template <class J>
J to_json(const MemoryEdge& e) {
  J j;
  j["id"] = e.id;
  j["source"] = e.source;
  j["target"] = e.target;
  j["kind"] = e.kind;
  return j;
}

template <class J>
J to_json(const MemoryGraph& g) {
  J edges = J::array();
  for (const auto& e : g.edges) edges.push_back(to_json<J>(e));
  J j;
  j["nodes"] = to_json<J>(g.nodes);
  j["edges"] = std::move(edges);
  return j;
}

OrderedJson to_json(const MemoryStatus& s) {
  OrderedJson j;
  j["enabled"] = s.enabled;
  j["state"] = s.state;
  j["indexedFiles"] = s.indexed_files;
  j["symbols"] = s.symbols;
  j["nodes"] = s.nodes;
  j["edges"] = s.edges;
  j["databaseBytes"] = s.database_bytes;
  j["lastIndexedAt"] = or_null<OrderedJson>(s.last_indexed_at);
  j["branch"] = or_null<OrderedJson>(s.branch);
  j["commit"] = or_null<OrderedJson>(s.commit);
  j["message"] = or_null<OrderedJson>(s.message);
  return j;
}

// The template bodies are visible only in this source file, so other callers link against these
// instantiations. A further J or record type needs its own line here, or its callers fail to link.
template Json to_json<Json>(const MemorySource&);
template OrderedJson to_json<OrderedJson>(const MemorySource&);
template Json to_json<Json>(const MemoryNode&);
template OrderedJson to_json<OrderedJson>(const MemoryNode&);
template Json to_json<Json>(const std::vector<MemoryNode>&);
template OrderedJson to_json<OrderedJson>(const std::vector<MemoryNode>&);
template Json to_json<Json>(const MemoryEdge&);
template OrderedJson to_json<OrderedJson>(const MemoryEdge&);
template Json to_json<Json>(const MemoryGraph&);
template OrderedJson to_json<OrderedJson>(const MemoryGraph&);

}  // namespace brivane::memory
