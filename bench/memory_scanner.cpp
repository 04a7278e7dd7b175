// Cost of the source scanner and of the ignore-rules matcher on ordinary input and on input built
// against them, at several sizes up to the largest file the indexer takes (10 MiB).
//
//   bench_memory_scanner
//
// Each case runs in a child process of its own, which makes its text and then parses it: the
// figures are the parse time (best of three) and the memory the parse added at its peak (the
// child's peak resident size less its size before the parse). A child that runs out of its 4 GiB
// of address space or of 60 seconds is reported as such.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/load_average.hpp"
#include "memory/ignore_rules.hpp"
#include "memory/source_scanner.hpp"

using namespace brivane::memory;
using Clock = std::chrono::steady_clock;

namespace {

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string repeat(std::string_view piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

// Ordinary files, about as dense in declarations, imports and references as real ones.
std::string normal_ts(size_t bytes) {
  return repeat("import { a } from './a'\n// Handles one request and passes it on.\nexport function handler(req: "
                "Request): number {\n  const x = req.count * 2;\n  return x + 1;\n}\n\nexport class Store {\n  "
                "items: string[] = [];\n  add(item: string) {\n    this.items.push(item);\n  }\n}\n\n",
                bytes);
}
std::string normal_css(size_t bytes) {
  return repeat(".card { background: url(img/card.png) no-repeat; color: #333; }\n@import url('theme.css');\n"
                ".title { font: 14px sans-serif; margin: 0 4px; }\n",
                bytes);
}
std::string normal_html(size_t bytes) {
  return repeat("<div class=\"row\"><img src=\"img/a.png\" alt=\"a\"> <a href=\"page.html\">link</a></div>\n"
                "<p>Some text of the page, with <b>bold</b> words.</p>\n",
                bytes);
}

struct Case {
  std::string name;
  std::string path;
  std::function<std::string(size_t)> make;
};

struct Figures {
  double seconds = 0;
  long added_kib = 0;
  std::size_t imports = 0, symbols = 0;
  int outcome = 0;  // 0 done, 1 out of memory, 2 out of time
};

Figures run_in_child(const Case& c, size_t bytes) {
  int fds[2];
  if (::pipe(fds) != 0) return {0, 0, 0, 0, 1};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    rlimit as{4ull << 30, 4ull << 30};
    ::setrlimit(RLIMIT_AS, &as);
    ::alarm(60);
    Figures f;
    try {
      auto text = c.make(bytes);
      long before = peak_kib();
      double best = 1e9;
      for (int i = 0; i < 3; ++i) {
        auto t0 = Clock::now();
        auto parsed = parse_file(c.path, text);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        f.imports = parsed.imports.size();
        f.symbols = parsed.symbols.size();
      }
      f.seconds = best;
      f.added_kib = peak_kib() - before;
    } catch (const std::bad_alloc&) {
      f.outcome = 1;
    }
    (void)!::write(fds[1], &f, sizeof f);
    ::_exit(0);
  }
  ::close(fds[1]);
  Figures f;
  f.outcome = 2;
  int status = 0;
  bool got = ::read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
  ::close(fds[0]);
  ::waitpid(pid, &status, 0);
  if (!got) f.outcome = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? 2 : 1;
  return f;
}

void print(const std::string& label, size_t bytes, const Figures& f) {
  std::printf("  %-34s %6zu KiB  ", label.c_str(), bytes >> 10);
  if (f.outcome == 1) {
    std::printf("out of memory (4 GiB)\n");
  } else if (f.outcome == 2) {
    std::printf("over 60 s\n");
  } else {
    std::printf("%9.2f ms %8.1f MB/s  +%7.1f MiB at peak  %6zu imports %7zu symbols\n", f.seconds * 1e3,
                bytes / f.seconds / 1e6, f.added_kib / 1024.0, f.imports, f.symbols);
  }
}

// The matcher: one line of ignore rules against paths of the walk.
void bench_globs() {
  auto rep = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct GlobCase {
    std::string label, pattern, path;
  };
  const GlobCase cases[] = {
      {"*.log vs a file name", "*.log", "server-output.txt"},
      {"src/**/test/*.snap vs a path", "src/**/test/*.snap", "src/app/components/test/button.snap"},
      {"(**/a/)x22 b vs 3 folders", rep("**/a/", 22) + "b", "a/a/a/c.txt"},
      // No match, found only at the path's end.
      {"(**/a/)x22 b vs 30 folders", rep("**/a/", 22) + "b", rep("x/", 30) + "b"},
      {"(**/a/)x40 b vs 60 folders", rep("**/a/", 40) + "b", rep("x/", 60) + "b"},
      {"(*a)x60 b vs 200 bytes", rep("*a", 60) + "b", rep("b", 198) + "ab"},
  };
  std::printf("\n== ignore rules: one pattern against one path, load average %s\n", brivane::testing::load_average().c_str());
  for (const auto& c : cases) {
    auto glob = Glob::compile(c.pattern);
    int n = 0;
    bool matched = false;
    auto t0 = Clock::now();
    double s = 0;
    do {
      for (int i = 0; i < 1000; ++i) matched ^= glob.matches(c.path);
      n += 1000;
      s = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (s < 0.2);
    std::printf("  %-34s %9.3f us per match (%zu-byte pattern, %zu-byte path)%s\n", c.label.c_str(), s / n * 1e6,
                c.pattern.size(), c.path.size(), matched ? "" : "");
  }
}

}  // namespace

int main() {
  const std::vector<Case> cases = {
      {"typescript, ordinary", "a.ts", normal_ts},
      {"css, ordinary", "a.css", normal_css},
      {"html, ordinary", "a.html", normal_html},
      {"css: url( repeated", "a.css", [](size_t n) { return repeat("url(", n); }},
      {"css: url(' repeated", "a.css", [](size_t n) { return repeat("url('", n); }},
      {"html: src= repeated, one quote", "a.html", [](size_t n) { return repeat("src=", n) + "'x'"; }},
      {"html: src=' repeated", "a.html", [](size_t n) { return repeat("src='", n); }},
      {"javascript: unclosed { per line", "a.js", [](size_t n) { return repeat("function f() {\n", n); }},
      {"c: empty lines after an open {", "a.c", [](size_t n) { return "int main() {\n" + std::string(n, '\n'); }},
      {"python: rising indentation", "a.py",
       [](size_t n) {
         std::string out;
         for (size_t i = 0; out.size() < n; ++i) out += std::string(i % 2000, ' ') + "def f():\n";
         return out;
       }},
  };
  std::printf("== source scanner: parse time and memory added, load average %s\n", brivane::testing::load_average().c_str());
  for (const auto& c : cases)
    for (size_t bytes : {size_t(64) << 10, size_t(1) << 20, size_t(10) << 20}) print(c.name, bytes, run_in_child(c, bytes));
  bench_globs();
  return 0;
}
