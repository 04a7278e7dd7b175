// The graph: seeds, limits, kind filters and the graph around a focused node.
#include <set>

#include "memory/notes.hpp"
#include "memory/search.hpp"
#include "queries_support.hpp"

using namespace brivane;
using namespace brivane::testing;
namespace fs = std::filesystem;

namespace {

// Checks that no edge points at a node left out of the graph. A graph without edges passes, so
// tests that need edges must ask for them separately.
void expect_edges_within_nodes(const Json& graph) {
  std::set<std::string> ids;
  for (const auto& n : graph["nodes"]) ids.insert(n["id"]);
  for (const auto& e : graph["edges"]) {
    EXPECT_TRUE(ids.count(e["source"])) << e.dump();
    EXPECT_TRUE(ids.count(e["target"])) << e.dump();
  }
}

// Repeated kinds fall together, so comparing the result with a set tells that every named kind is
// present and no other.
std::set<std::string> kinds_of(const Json& graph) {
  std::set<std::string> kinds;
  for (const auto& n : graph["nodes"]) kinds.insert(n["kind"]);
  return kinds;
}

// Indexes a sample project with enough extra nodes to reach the limits, and one decision that is
// sure to be the newest node.
class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir / "proj";
    write_sample_project(root);
    // One import names a package and the other a file of the project, which gives the graph both a
    // module node and an edge between two files.
    write_file(root / "src/view.ts", "import React from 'react'\nimport { parseConfig } from './config'\n"
                                     "export function View() { return parseConfig('{}') }\n");
    // Each file brings its own node and two functions: 80 x 3 = 240 nodes, more than the 200 that
    // the command returns at most.
    for (int i = 0; i < 80; ++i)
      write_file(root / ("many/w" + std::to_string(i) + ".ts"), "export function widget" + std::to_string(i) + "() {}\nexport function helper" +
                     std::to_string(i) + "() {}\n");
    index_space(host, "g", root);
    memory::MemoryIndexConfig config{"g", fs::canonical(root), db_path(host, "g"), 1 << 20};
    auto note = memory::insert_note(config, "decision", "Graph decision", "kept", std::nullopt);
    ASSERT_TRUE(note.ok());
    // Newer than everything the indexer wrote in the same second.
    auto db = open_db(config.db_path);
    // The node has the note's own id. Times are whole seconds, so without this shift the note
    // could tie with indexed nodes and the order among them would be open.
    ASSERT_TRUE(db.exec(("UPDATE graph_nodes SET updated_at=updated_at+100 WHERE id='" + note->id + "'").c_str()));
  }
  // Goes through the host's command, which has its own default and limit; query_graph is called
  // directly only where the library's behaviour is meant.
  Json graph(Json extra) { return call_ok(host, "memory_graph", space_args("g", root, std::move(extra))); }

  // Members are destroyed in reverse order, so the host goes before the folder that holds the
  // project it indexed.
  TempDir dir;
  fs::path root;
  HostProcess host;
};

}  // namespace

TEST_F(GraphTest, LimitsAndNewestNodes) {
  struct Case {
    Json limit;
    size_t nodes;
  };
  // A missing limit gives 50, 1000 is cut to 200 and 0 is raised to 1. The counts are exact, so
  // the fixture must keep more than 200 nodes.
  for (const auto& c : std::vector<Case>{{nullptr, 50}, {1000, 200}, {0, 1}}) {
    Json extra = Json::object();
    if (!c.limit.is_null()) extra["limit"] = c.limit;
    auto g = graph(extra);
    EXPECT_EQ(g["nodes"].size(), c.nodes) << c.limit;
    expect_edges_within_nodes(g);
    for (const auto& n : g["nodes"]) {
      // Graph nodes carry no summary, and their metadata holds the update time alone.
      EXPECT_TRUE(n["summary"].is_null());
      EXPECT_EQ(n["metadata"].size(), 1u);
      EXPECT_TRUE(n["metadata"]["updatedAt"].is_number_integer());
    }
  }
  // The one newest node is the decision recorded last.
  EXPECT_EQ(graph({{"limit", 0}})["nodes"][0]["label"], "Graph decision");
}

TEST_F(GraphTest, FiltersKeepNodesOfTheirKindsAndEdgesBetweenThem) {
  // Filters apply to the newest nodes within the limit; nodes written in the same second tie, so
  // make the sample project's files and modules newer than the many widgets.
  {
    auto db = open_db(db_path(host, "g"));
    // The shift of 50 seconds puts these nodes ahead of the widgets but still behind the decision,
    // which was moved by 100. The block closes the connection before the host is asked.
    ASSERT_TRUE(db.exec("UPDATE graph_nodes SET updated_at=updated_at+50 WHERE kind='module' OR "
                        "(kind='file' AND title NOT LIKE 'many/%')"));
  }
  // An empty list of filters means no filter, not a filter that nothing passes.
  auto all = graph({{"limit", 200}, {"filters", Json::array()}});
  auto kinds = kinds_of(all);
  for (const char* k : {"file", "symbol", "module", "decision"}) EXPECT_TRUE(kinds.count(k)) << k;

  auto files = graph({{"limit", 200}, {"filters", {"file"}}});
  EXPECT_EQ(kinds_of(files), std::set<std::string>{"file"});
  expect_edges_within_nodes(files);
  EXPECT_FALSE(files["edges"].empty());  // view.ts imports config.ts

  auto two = graph({{"limit", 200}, {"filters", {"file", "module"}}});
  EXPECT_EQ(kinds_of(two), (std::set<std::string>{"file", "module"}));
  expect_edges_within_nodes(two);
  bool imports_module = false;
  // Looks for the kind of the edge only, since the same kind is used whether or not the target is
  // a module.
  for (const auto& e : two["edges"]) imports_module = imports_module || e["kind"] == "imports";
  EXPECT_TRUE(imports_module);

  // One entry that is not text refuses the whole call; it is not skipped in favour of the valid
  // "file".
  auto bad = host.call("memory_graph", space_args("g", root, {{"filters", {"file", 3}}}));
  EXPECT_FALSE(bad.ok);
}

TEST_F(GraphTest, FocusGivesTheNodeAndItsNeighbours) {
  // The id is not known beforehand, so it is taken from a search, with a high limit to keep the
  // file from being cut off the list.
  auto hits = call_ok(host, "memory_search", space_args("g", root, {{"query", "config"}, {"limit", 100}}));
  std::string file_id;
  for (const auto& h : hits)
    if (h["label"] == "src/config.ts") file_id = h["id"];
  ASSERT_FALSE(file_id.empty());

  auto around = graph({{"focusId", file_id}});
  ASSERT_FALSE(around["nodes"].empty());
  std::set<std::string> labels;
  for (const auto& n : around["nodes"]) labels.insert(n["label"]);
  // Neighbours are found along edges in both directions: the file contains its symbols, while
  // view.ts is the one that imports it.
  for (const char* l : {"src/config.ts", "parseConfig", "ConfigLoader", "src/view.ts"}) EXPECT_TRUE(labels.count(l)) << l;
  EXPECT_FALSE(labels.count("widget3"));
  expect_edges_within_nodes(around);
  bool contains = false;
  for (const auto& e : around["edges"]) contains = contains || (e["kind"] == "contains" && e["source"] == file_id);
  EXPECT_TRUE(contains);
  // The limit counts the focused node.
  auto one = graph({{"focusId", file_id}, {"limit", 1}});
  // With a limit of 1 no place is left for neighbours, so the node that stays must be the focused
  // one.
  ASSERT_EQ(one["nodes"].size(), 1u);
  EXPECT_EQ(one["nodes"][0]["id"], file_id);

  // A focus that names no node is searched as text.
  auto by_text = graph({{"focusId", "widget7"}});
  ASSERT_FALSE(by_text["nodes"].empty());
  std::set<std::string> found;
  for (const auto& n : by_text["nodes"]) found.insert(n["label"]);
  EXPECT_TRUE(found.count("widget7"));
  // Text without a usable search word gives an empty graph; it does not fall back to the newest
  // nodes.
  EXPECT_TRUE(graph({{"focusId", "a b"}})["nodes"].empty());
}

TEST_F(GraphTest, QueryGraphSeedsAndTokenlessText) {
  memory::MemoryIndexConfig config{"g", fs::canonical(root), db_path(host, "g"), 1 << 20};
  auto empty = memory::query_graph(config, std::string("a b c"), 10);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->nodes.empty() && empty->edges.empty());
  // No text at all asks for the newest nodes, unlike text without words. The library allows up to
  // 500 nodes, and getting more than 200 shows that the lower limit belongs to the command.
  auto big = memory::query_graph(config, std::nullopt, 10000);
  ASSERT_TRUE(big.ok());
  EXPECT_LE(big->nodes.size(), 500u);
  EXPECT_GT(big->nodes.size(), 200u);
  // This form uses title, path and fresh as keys, where the nodes of the command have label and
  // metadata.
  auto json = memory::snapshot_json(*memory::query_graph(config, std::string("parseConfig"), 10));
  ASSERT_FALSE(json["nodes"].empty());
  std::vector<std::string> keys;
  for (auto it = json["nodes"][0].begin(); it != json["nodes"][0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "title", "path", "fresh", "updatedAt"}));
}
