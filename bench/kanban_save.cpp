// Speed of a kanban save through the headless host, with its mirror into the space's memory.
//
//   Boards of 50, 500 and 2,000 tasks saved three ways: the file alone (a space without a folder,
//   so the mirror stops at once), the first mirror of the board (all tasks new, a fresh space
//   each time) and with one task changed on a space that holds the board already.
//   Goals: one task changed on 500 tasks, p95 under 50 ms; on 2,000 tasks at most a third of that
//   board's first full mirror (p50 against p50).
//   Also the harness's own share: the same text carried to the host by a call that ignores it.
//   Then how long a save waits while an indexing run of a large tree holds its write transaction.
//
// Prints p50 and p95 of each, and the load average: figures mean little on a busy machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/host_client.hpp"
#include "support/load_average.hpp"

namespace fs = std::filesystem;
using namespace brivane::testing;
using Clock = std::chrono::steady_clock;

namespace {

// A board of `tasks` tasks over four columns; `tag` goes into one task's title.
std::string board(int tasks, const std::string& tag = "") {
  Json columns = Json::array();
  for (int c = 0; c < 4; ++c) columns.push_back({{"id", "col-" + std::to_string(c)}, {"title", "Column " + std::to_string(c)}, {"tasks", Json::array()}});
  for (int i = 0; i < tasks; ++i)
    columns[i % 4]["tasks"].push_back({{"id", "task-" + std::to_string(i)},
                                       {"title", "Task " + std::to_string(i) + (i == 0 ? tag : "")},
                                       {"description", "What task " + std::to_string(i) + " is about, in a sentence or two."},
                                       {"priority", "medium"}});
  return Json{{"version", 1}, {"columns", columns}}.dump(2);
}

double save_ms(HostProcess& host, const std::string& space, const std::string& text) {
  auto t = Clock::now();
  auto r = host.call("save_kanban_board", {{"spaceId", space}, {"value", text}}, std::chrono::seconds(60));
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  if (!r.ok) {
    std::fprintf(stderr, "save failed: %s\n", r.error().c_str());
    std::exit(1);
  }
  return ms;
}

struct Figures {
  double p50, p95;
};

Figures percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))]; };
  return {at(0.5), at(0.95)};
}

void print(const char* what, int tasks, const Figures& f) {
  std::printf("  %-28s %5d tasks   p50 %8.1f ms   p95 %8.1f ms\n", what, tasks, f.p50, f.p95);
}

}  // namespace

int main() {
  std::printf("kanban save through the headless host (load average %s)\n", load_average().c_str());
  TempDir scratch;
  HostProcess host;
  const int kRuns = 20;
  Json spaces = Json::array({{{"id", "nofolder"}}});
  for (int i = 0; i < 3 * kRuns + 4; ++i) {
    auto folder = scratch.path() / ("project" + std::to_string(i));
    fs::create_directories(folder);
    spaces.push_back({{"id", "s" + std::to_string(i)}, {"workdir", folder.string()}});
  }
  fs::create_directories(host.app_data() / "store");
  std::ofstream(host.app_data() / "store" / "brivane-spaces.json") << spaces.dump();

  int next_space = 0;
  bool met = true;
  for (int tasks : {50, 500, 2000}) {
    const auto text = board(tasks);
    std::vector<double> alone, first, one;
    for (int i = 0; i < kRuns; ++i) alone.push_back(save_ms(host, "nofolder", text));
    for (int i = 0; i < kRuns; ++i) first.push_back(save_ms(host, "s" + std::to_string(next_space++), text));
    const auto space = "s" + std::to_string(next_space++);
    save_ms(host, space, text);
    for (int i = 0; i < kRuns; ++i) one.push_back(save_ms(host, space, board(tasks, " v" + std::to_string(i))));
    // The harness's own share: the same text carried to the host by a call that does nothing with it.
    std::vector<double> carried;
    for (int i = 0; i < kRuns; ++i) {
      auto t = Clock::now();
      host.call("initialize_kanban_board", {{"spaceId", "nofolder"}, {"unused", text}});
      carried.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    auto f_alone = percentiles(alone), f_first = percentiles(first), f_one = percentiles(one);
    print("text carried to the host", tasks, percentiles(carried));
    print("file alone", tasks, f_alone);
    print("first mirror (all new)", tasks, f_first);
    print("one task changed", tasks, f_one);
    if (tasks == 500) {
      bool ok = f_one.p95 < 50;
      met = met && ok;
      std::printf("  goal: one changed on 500, p95 < 50 ms: %s\n", ok ? "met" : "NOT met");
    }
    if (tasks == 2000) {
      bool ok = f_one.p50 <= f_first.p50 / 3;
      met = met && ok;
      std::printf("  goal: one changed on 2,000 at most a third of the first mirror (%.1f ms): %s\n", f_first.p50 / 3,
                  ok ? "met" : "NOT met");
    }
  }

  // A large tree being indexed: its run holds the database's write transaction while the save's
  // mirror waits for it (up to the busy timeout).
  const auto space = "s" + std::to_string(next_space++);
  const auto tree = scratch.path() / ("project" + std::to_string(next_space - 1));
  for (int i = 0; i < 20000; ++i) {
    auto file = tree / ("src" + std::to_string(i / 500)) / ("file" + std::to_string(i) + ".ts");
    if (i % 500 == 0) fs::create_directories(file.parent_path());
    std::ofstream(file) << "export function f" << i << "(a: number) { return a + " << i << "; }\n"
                        << "export const c" << i << " = f" << i << "(1);\n";
  }
  save_ms(host, space, board(500));
  auto started = host.call("memory_ensure_index", {{"spaceId", space}, {"workdir", tree.string()}});
  if (!started.ok) std::fprintf(stderr, "indexing did not start: %s\n", started.error().c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto before = host.stderr_text().size();
  double waited = save_ms(host, space, board(500, " during indexing"));
  auto event = host.wait_event("memory-updated", std::chrono::seconds(120));
  auto skipped = host.stderr_text().substr(before);
  std::printf("  save during an indexing run of 20,000 files: %.1f ms%s\n", waited,
              skipped.find("kanban sync skipped") != std::string::npos ? (" (mirror skipped: " + skipped.substr(0, skipped.find('\n')) + ")").c_str() : "");
  (void)event;
  std::printf("goals %s\n", met ? "met" : "NOT met");
  return 0;
}
