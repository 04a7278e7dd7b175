// Indexing speed of the code memory: a full run, an unchanged re-run and a run after a few edits,
// over a real source tree and a generated one, beside universal-ctags over the same files.
//
//   bench_memory_index [folder ...]     default: the front end's node_modules and a generated tree
//
// Prints files/s, MB/s, database size / source size, the re-run time, and the ratio to ctags.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "memory/indexer.hpp"
#include "memory/memory_db.hpp"
#include "memory/workspace_walk.hpp"

namespace fs = std::filesystem;
using namespace brivane::memory;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::uint64_t db_bytes(const fs::path& db) {
  std::uint64_t n = 0;
  for (auto suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    auto size = fs::file_size(db.string() + suffix, ec);
    if (!ec) n += size;
  }
  return n;
}

// A tree of `count` source files in several languages, about 6 KB each.
void generate_tree(const fs::path& root, int count) {
  for (int i = 0; i < count; ++i) {
    auto dir = root / ("pkg" + std::to_string(i % 200)) / ("mod" + std::to_string(i % 7));
    fs::create_directories(dir);
    std::string text;
    std::string ext;
    switch (i % 4) {
      case 0:
        ext = ".ts";
        text = "import { util" + std::to_string(i) + " } from '../mod" + std::to_string((i + 1) % 7) + "/f" +
               std::to_string(i + 1) + "'\nimport React from 'react'\n";
        for (int k = 0; k < 40; ++k)
          text += "export function handler" + std::to_string(k) + "(request: Request, count: number) {\n  const value = "
                  "request.body.length * count + " + std::to_string(k) + ";\n  return value;\n}\n";
        break;
      case 1:
        ext = ".py";
        text = "import os\nfrom typing import List\n\nclass Service" + std::to_string(i) + ":\n";
        for (int k = 0; k < 40; ++k)
          text += "    def method_" + std::to_string(k) + "(self, items: List[int]) -> int:\n        total = sum(items) "
                  "+ " + std::to_string(k) + "\n        return total\n\n";
        break;
      case 2:
        ext = ".rs";
        text = "use std::collections::HashMap;\n\npub struct State" + std::to_string(i) + " {\n    map: HashMap<String, "
               "u32>,\n}\n";
        for (int k = 0; k < 40; ++k)
          text += "pub fn compute_" + std::to_string(k) + "(input: &[u32]) -> u32 {\n    input.iter().map(|x| x * " +
                  std::to_string(k) + ").sum()\n}\n";
        break;
      default:
        ext = ".md";
        for (int k = 0; k < 40; ++k)
          text += "## Section " + std::to_string(k) + "\n\nSome prose about the design of part " + std::to_string(k) +
                  ", its inputs and its outputs, written for people.\n\n";
    }
    std::ofstream(dir / ("f" + std::to_string(i) + ext)) << text;
  }
}

struct Figures {
  std::uint64_t files = 0, bytes = 0;
};

// The files a run admits, as a list for ctags.
Figures admitted_files(const fs::path& db_path, const fs::path& root, const fs::path& list) {
  Figures f;
  auto db = open_index_connection(db_path);
  auto q = db->prepare("SELECT path,size FROM files");
  std::ofstream out(list);
  while (q->next()) {
    out << (root / std::string(q->text(0))).string() << "\n";
    ++f.files;
    f.bytes += static_cast<std::uint64_t>(q->integer(1));
  }
  return f;
}

double run_ctags(const fs::path& list, const fs::path& out) {
  auto start = Clock::now();
  std::string cmd = "ctags --fields=+n -f '" + out.string() + "' -L '" + list.string() + "' 2>/dev/null";
  int rc = std::system(cmd.c_str());
  double t = seconds_since(start);
  return rc == 0 ? t : -1;
}

void bench_tree(const std::string& label, const fs::path& root, const fs::path& work) {
  auto db_path = work / (label + ".sqlite3");
  for (auto suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
  MemoryIndexConfig config{"bench", fs::canonical(root), db_path, 1024 * 1024};

  auto t0 = Clock::now();
  auto full = index_workspace(config);
  double full_s = seconds_since(t0);
  if (!full) {
    std::printf("%s: index failed: %s\n", label.c_str(), full.error().c_str());
    return;
  }
  auto list = work / (label + ".files");
  auto figures = admitted_files(db_path, config.workspace_root, list);

  auto t1 = Clock::now();
  auto again = index_workspace(config);
  double rerun_s = seconds_since(t1);

  auto ctags_s = run_ctags(list, work / (label + ".tags"));

  double mb = figures.bytes / 1e6;
  std::printf("\n== %s (%s)\n", label.c_str(), root.c_str());
  std::printf("  walked %llu files, admitted %llu files, %.1f MB of text\n",
              static_cast<unsigned long long>(full->scanned), static_cast<unsigned long long>(figures.files), mb);
  std::printf("  full index:      %7.3f s  %8.0f files/s  %6.1f MB/s\n", full_s, figures.files / full_s, mb / full_s);
  std::printf("  unchanged rerun: %7.3f s  (%.1fx faster than the full run; indexed %llu, unchanged %llu)\n",
              rerun_s, full_s / rerun_s, static_cast<unsigned long long>(again->indexed),
              static_cast<unsigned long long>(again->unchanged));
  std::printf("  database / source: %.2f (%.1f MB)\n", db_bytes(db_path) / 1e6 / mb, db_bytes(db_path) / 1e6);
  if (ctags_s > 0)
    std::printf("  universal-ctags: %7.3f s  %6.1f MB/s  -> index speed / ctags speed = %.2f\n", ctags_s, mb / ctags_s,
                ctags_s / full_s);
  else
    std::printf("  universal-ctags: not available\n");
}

}  // namespace

int main(int argc, char** argv) {
  auto work = fs::temp_directory_path() / "brivane-bench-memory";
  fs::remove_all(work);
  fs::create_directories(work);
  std::vector<std::pair<std::string, fs::path>> trees;
  for (int i = 1; i < argc; ++i) trees.emplace_back(fs::path(argv[i]).filename().string(), argv[i]);
  if (trees.empty()) {
    fs::path modules = fs::path(BRIVANE_SOURCE_DIR) / "ui" / "node_modules";
    if (fs::exists(modules)) trees.emplace_back("node_modules", modules);
    auto generated = work / "generated";
    generate_tree(generated, 20000);
    trees.emplace_back("generated-20000", generated);
  }
  for (const auto& [label, root] : trees) bench_tree(label, root, work);
  fs::remove_all(work);
  return 0;
}
