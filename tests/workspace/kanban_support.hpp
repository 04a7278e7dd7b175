#pragma once
// Helpers of the kanban suites: boards built from a compact description, and the mirrored notes
// read straight from a space's memory database.
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace brivane::testing {

struct MirroredNote {
  std::string id;
  std::string title;
  std::string body;
  long long created_at = 0;
  long long node_updated_at = -1;  // -1: no graph node
  bool has_fts = false;
};

// The notes of kind "kanban_task" by external id, with their node's time and full-text presence.
inline std::map<std::string, MirroredNote> mirrored_notes(const std::filesystem::path& db_path) {
  std::map<std::string, MirroredNote> out;
  if (!std::filesystem::exists(db_path)) return out;
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT n.external_id,n.id,n.title,n.body,n.created_at,coalesce(g.updated_at,-1),"
                     "(SELECT count(*) FROM memory_fts f WHERE f.node_id=n.id) FROM memory_notes n "
                     "LEFT JOIN graph_nodes g ON g.id=n.id WHERE n.kind='kanban_task'",
                     -1, &q, nullptr);
  auto text = [&](int col) {
    auto p = sqlite3_column_text(q, col);
    return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
  };
  while (q && sqlite3_step(q) == SQLITE_ROW)
    out[text(0)] = {text(1), text(2), text(3), sqlite3_column_int64(q, 4), sqlite3_column_int64(q, 5),
                    sqlite3_column_int64(q, 6) > 0};
  sqlite3_finalize(q);
  sqlite3_close(db);
  return out;
}

// Node ids a full-text search of the space's memory finds for the query.
inline std::vector<std::string> fts_matches(const std::filesystem::path& db_path, const std::string& query) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT node_id FROM memory_fts WHERE memory_fts MATCH ?1", -1, &q, nullptr);
  sqlite3_bind_text(q, 1, query.c_str(), -1, SQLITE_TRANSIENT);
  while (q && sqlite3_step(q) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
  sqlite3_finalize(q);
  sqlite3_close(db);
  return out;
}

// Whether the graph has a node of this id.
inline bool graph_node_exists(const std::filesystem::path& db_path, const std::string& id) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1 FROM graph_nodes WHERE id=?1", -1, &q, nullptr);
  sqlite3_bind_text(q, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  bool found = q && sqlite3_step(q) == SQLITE_ROW;
  sqlite3_finalize(q);
  sqlite3_close(db);
  return found;
}

// A board: column title -> task ids; each task's title is "Task <id>", its description "About <id>".
inline std::string board_text(const std::vector<std::pair<std::string, std::vector<std::string>>>& columns) {
  nlohmann::json board = {{"version", 1}, {"columns", nlohmann::json::array()}};
  for (const auto& [title, ids] : columns) {
    nlohmann::json tasks = nlohmann::json::array();
    for (const auto& id : ids)
      tasks.push_back({{"id", id}, {"title", "Task " + id}, {"description", "About " + id}, {"priority", "medium"}});
    board["columns"].push_back({{"id", "col-" + title}, {"title", title}, {"tasks", tasks}});
  }
  return board.dump(2);
}

}  // namespace brivane::testing
