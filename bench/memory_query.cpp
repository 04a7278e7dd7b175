// Speed of the code memory's read paths over a large indexed tree, through the headless host:
//   - memory_search over 50 fixed identifier and word queries: p50 / p95 (goal p95 < 50 ms), beside
//     the core's search_index alone and the single-statement form that makes a snippet per match;
//   - memory_search of common words (thousands of matches each, many of equal rank): p50 / p95;
//   - memory_context_for_task for a task text (goal < 200 ms);
//   - memory_status while an indexing run of the space writes, and while a write transaction is
//     held open on its database (it must answer, not fail).
//
//   bench_memory_query [folder] [--queries]   default: the front end's node_modules; --queries
//                                             leaves out the status measurements (a second full run)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "memory/memory_db.hpp"
#include "memory/search.hpp"
#include "support/host_client.hpp"

namespace fs = std::filesystem;
using namespace brivane;
using namespace brivane::testing;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<std::string> kQueries = {
    "useState",         "createElement",    "forwardRef",      "Promise",         "function",
    "export default",   "addEventListener", "querySelector",   "JSON parse",      "Buffer",
    "process env",      "require",          "module exports",  "TypeScript",      "interface Props",
    "render",           "dispatch",         "reducer",         "Observable",      "subscribe",
    "webpack",          "babel",            "plugin",          "config",          "resolve path",
    "readFileSync",     "setTimeout",       "clearTimeout",    "Symbol iterator", "Object assign",
    "Array isArray",    "hasOwnProperty",   "prototype",       "constructor",     "async await",
    "fetch",            "headers",          "WebSocket",       "terminal",        "xterm",
    "tailwind",         "radix",            "tooltip",         "dialog",          "vitest",
    "expect toBe",      "describe",         "snapshot",        "sourcemap",       "utf8 decode"};

// Words found all over source trees, as a user or an agent might search them.
const std::vector<std::string> kCommonWords = {"function", "return",   "const",  "the",       "fn",
                                               "export",   "import",   "value",  "if",        "data",
                                               "template", "typename", "struct", "namespace", "include"};

double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : 0;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void report(const char* what, const std::vector<double>& v) {
  std::printf("  %-44s p50 %8.2f ms   p95 %8.2f ms   max %8.2f ms   (n=%zu)\n", what, percentile(v, 0.5),
              percentile(v, 0.95), v.empty() ? 0 : *std::max_element(v.begin(), v.end()), v.size());
}

// The single statement that computes a snippet for every match before the limit.
double one_statement_search(const fs::path& db_path, const std::string& text, int limit) {
  auto tokens = memory::query_tokens(text);
  std::string match;
  for (const auto& t : tokens) match += (match.empty() ? "" : " OR ") + t;
  auto t0 = Clock::now();
  auto db = memory::open_index_connection(db_path);
  auto q = db->prepare(
      "SELECT f.node_id,n.kind,n.title,files.path,s.start_line,s.end_line,snippet(memory_fts,2,'','', ' \xE2\x80\xA6 "
      "',24),bm25(memory_fts),n.fresh FROM memory_fts f JOIN graph_nodes n ON n.id=f.node_id LEFT JOIN files ON "
      "files.id=n.file_id LEFT JOIN symbols s ON s.id=n.id WHERE memory_fts MATCH ?1 ORDER BY bm25(memory_fts), "
      "n.updated_at DESC LIMIT ?2");
  q->bind(1, match).bind(2, std::int64_t{limit});
  while (q->next()) {
  }
  return ms_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path(BRIVANE_SOURCE_DIR) / "ui/node_modules";
  const bool queries_only = argc > 2 && std::string(argv[2]) == "--queries";
  if (!fs::is_directory(root)) {
    std::fprintf(stderr, "no folder %s\n", root.c_str());
    return 1;
  }
  root = fs::canonical(root);
  HostProcess host;
  auto args = [&](Json extra = Json::object()) {
    extra["spaceId"] = "bench";
    extra["workdir"] = root.string();
    return extra;
  };
  std::printf("tree: %s\n", root.c_str());

  // Index first (a full run), through the registry's thread.
  auto t0 = Clock::now();
  if (!host.call("memory_refresh", args()).ok) return 1;
  auto event = host.wait_event("memory-updated", std::chrono::minutes(20));
  if (!event || !(*event)["error"].is_null()) {
    std::fprintf(stderr, "indexing failed: %s\n", event ? event->dump().c_str() : "no event");
    return 1;
  }
  auto status = host.call("memory_status", args()).value;
  std::printf("indexed in %.1f s: %s files, %s symbols, %s nodes, %s edges, database %.1f MB\n",
              ms_since(t0) / 1000, status["indexedFiles"].dump().c_str(), status["symbols"].dump().c_str(),
              status["nodes"].dump().c_str(), status["edges"].dump().c_str(),
              status["databaseBytes"].get<double>() / 1e6);
  fs::path db = host.app_data() / "memory/bench.sqlite3";

  // Each query's time through the host, in the core alone, and (when asked) in the one-statement
  // form; three rounds after one warm-up round. False when a search fails.
  struct Times {
    std::vector<double> command, core, single;
    size_t hits = 0;
  };
  auto time_searches = [&](const std::vector<std::string>& queries, bool with_single, Times& out) {
    for (int round = 0; round < 4; ++round) {
      for (const auto& q : queries) {
        auto t = Clock::now();
        auto r = host.call("memory_search", args({{"query", q}}));
        double c = ms_since(t);
        if (!r.ok) {
          std::fprintf(stderr, "memory_search %s: %s\n", q.c_str(), r.error().c_str());
          return false;
        }
        t = Clock::now();
        auto hits = memory::search_index(db, q, 30);
        double d = ms_since(t);
        double s = with_single ? one_statement_search(db, q, 30) : 0;
        if (round == 0) continue;
        out.hits += hits->size();
        out.command.push_back(c);
        out.core.push_back(d);
        if (with_single) out.single.push_back(s);
      }
    }
    return true;
  };

  Times search;
  if (!time_searches(kQueries, true, search)) return 1;
  std::printf("search, 50 queries x 3 rounds, limit 30 (goal p95 < 50 ms), %zu hits per round, load %.1f:\n",
              search.hits / 3, load_average());
  report("memory_search through the host", search.command);
  report("search_index (snippets for kept rows)", search.core);
  report("one statement, a snippet per match", search.single);

  // Common words: the whole match list is ranked, and the limit cuts into wide ties.
  Times common;
  if (!time_searches(kCommonWords, false, common)) return 1;
  std::printf("search of common words, %zu words x 3 rounds, limit 30 (the hardest one-word queries, beside the "
              "goal), load %.1f:\n",
              kCommonWords.size(), load_average());
  report("memory_search through the host", common.command);
  report("search_index", common.core);

  // Context packets.
  std::vector<double> packets;
  size_t items = 0;
  for (const char* task : {"fix the terminal resize when the fit addon measures the container",
                           "add a tooltip to the dialog close button using radix primitives",
                           "parse JSON config files and report schema errors with source positions",
                           "speed up the websocket reconnect logic and handle timeouts"}) {
    for (int i = 0; i < 5; ++i) {
      auto t = Clock::now();
      auto r = host.call("memory_context_for_task", args({{"task", task}}));
      double d = ms_since(t);
      if (!r.ok) {
        std::fprintf(stderr, "memory_context_for_task: %s\n", r.error().c_str());
        return 1;
      }
      if (i == 0) items += r.value["symbols"].size();
      else packets.push_back(d);
    }
  }
  std::printf("context packets, 4 tasks x 4 (goal < 200 ms), %zu items per round, load %.1f:\n", items,
              load_average());
  report("memory_context_for_task (budget 4000)", packets);
  if (queries_only) return 0;

  // Status while a full run of a second space over the same tree writes.
  auto args2 = [&]() { return Json{{"spaceId", "bench2"}, {"workdir", root.string()}}; };
  host.call("memory_status", args2());
  if (!host.call("memory_refresh", args2()).ok) return 1;
  std::vector<double> during;
  size_t indexing = 0, failures = 0;
  for (;;) {
    auto t = Clock::now();
    auto r = host.call("memory_status", args2());
    during.push_back(ms_since(t));
    if (!r.ok) ++failures;
    else if (r.value["state"] == "indexing") ++indexing;
    else break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  host.wait_event("memory-updated", std::chrono::minutes(20));
  std::printf("memory_status during a full indexing run: %zu answers said \"indexing\", %zu failed\n", indexing,
              failures);
  report("memory_status while the run goes", during);

  // Status while a write transaction with pending writes is held on the database.
  std::vector<double> held;
  failures = 0;
  {
    auto writer = memory::open_index_connection(db);
    writer->exec("BEGIN IMMEDIATE; UPDATE graph_nodes SET updated_at=updated_at WHERE rowid IN "
                 "(SELECT rowid FROM graph_nodes LIMIT 20000);");
    for (int i = 0; i < 20; ++i) {
      auto t = Clock::now();
      auto r = host.call("memory_status", args());
      held.push_back(ms_since(t));
      failures += !r.ok;
    }
    writer->exec("ROLLBACK");
  }
  std::printf("memory_status with a write transaction held open: %zu of 20 failed\n", failures);
  report("memory_status under a held write lock", held);
  return 0;
}
