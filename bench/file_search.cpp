// File-name search and file reading, in figures. The search with a query that matches nothing
// walks a generated tree (warm cache) and is timed against GNU find pruning the same names with
// -iname in the same run (goal: at most 1.2 times find's time). Reading is timed at sizes around
// its 32 MiB cap. Each timing is the best of five runs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/load_average.hpp"
#include "support/temp_dir.hpp"
#include "workspace/file_access.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void touch(const fs::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

// `files` files in folders of 100, three levels deep, plus a skipped node_modules and .git of
// their own beside them (which a pruning walk never enters).
void generate(const fs::path& root, int files) {
  for (int i = 0; i < files; ++i) {
    int folder = i / 100;
    auto dir = root / ("pkg" + std::to_string(folder % 10)) / ("mod" + std::to_string(folder / 10 % 10)) /
               ("part" + std::to_string(folder / 100));
    if (i % 100 == 0) fs::create_directories(dir);
    touch(dir / ("File_" + std::to_string(i) + (i % 3 ? ".ts" : ".Rs")));
  }
  for (const char* skipped : {"node_modules", ".git", "target"}) {
    for (int i = 0; i < files / 10; ++i) {
      auto dir = root / skipped / ("d" + std::to_string(i / 100));
      if (i % 100 == 0) fs::create_directories(dir);
      touch(dir / ("x" + std::to_string(i)));
    }
  }
}

template <class F>
double best_ms(F run, int runs = 5) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

std::string find_command(const fs::path& root) {
  std::string prune;
  for (const char* name : {"out", ".git", "dist", "venv", ".next", ".venv", "target", ".turbo", ".cache", ".DS_Store",
                           "Thumbs.db", "__pycache__", "node_modules"}) {
    prune += std::string(prune.empty() ? "" : " -o") + " -name '" + name + "'";
  }
  return "LC_ALL=C find '" + root.string() + "' -mindepth 1 \\(" + prune + " \\) -prune -o -type f -iname '*zq9nomatch*' -print > /dev/null";
}

}  // namespace

int main() {
  std::printf("file-name search, query matching nothing (load %s)\n", brivane::testing::load_average().c_str());
  for (int files : {10000, 100000}) {
    brivane::testing::TempDir dir;
    generate(dir.path(), files);
    auto cmd = find_command(dir.path());
    (void)std::system(cmd.c_str());  // warm the cache
    std::size_t hits = 0;
    double ours = best_ms([&] { hits = brivane::search_files(dir.path().string(), "zq9nomatch", std::nullopt).size(); });
    double find = best_ms([&] { (void)std::system(cmd.c_str()); });
    std::printf("  %7d files (+%d in skipped folders): search_files %8.1f ms, find %8.1f ms, ratio %.2f (goal <= 1.2)%s\n",
                files, files / 10 * 3, ours, find, ours / find, hits ? " [unexpected hits]" : "");
  }

  std::printf("listing one folder (load %s)\n", brivane::testing::load_average().c_str());
  for (int entries : {2000, 20000}) {
    brivane::testing::TempDir dir;
    for (int i = 0; i < entries; ++i) touch(dir / ("Entry-" + std::to_string(i) + ".txt"));
    std::size_t listed = 0;
    double ms = best_ms([&] { listed = brivane::read_dir(dir.path().string()).value.size(); });
    std::printf("  %6d entries: read_dir %6.1f ms (%zu listed, sorted)\n", entries, ms, listed);
  }

  std::printf("reading a file whole (load %s)\n", brivane::testing::load_average().c_str());
  brivane::testing::TempDir dir;
  for (std::uint64_t mib : {1, 10, 32, 33}) {
    auto file = dir / ("f" + std::to_string(mib));
    {
      std::ofstream out(file, std::ios::binary);
      std::string line(99, 'a');
      line += '\n';
      for (std::uint64_t i = 0; i < (mib << 20) / 100; ++i) out << line;
    }
    std::string error;
    std::size_t size = 0;
    double ms = best_ms([&] {
      auto r = brivane::read_file(file.string());
      error = r.error;
      size = r.value.size();
    });
    std::printf("  %2llu MiB: read_file %7.1f ms, %s\n", static_cast<unsigned long long>(mib), ms,
                error.empty() ? (std::to_string(size) + " bytes").c_str() : error.c_str());
  }
  return 0;
}
