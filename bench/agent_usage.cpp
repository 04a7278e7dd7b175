// The two log-reading usage queries, in figures, through the headless host: generated Codex CLI
// and Claude Code logs (many files and one of half the total), timed against jq running the
// equivalent filter over the same files in the same run. Prints MB/s of both and the host's peak
// RSS above idle. Goals: Claude at least as fast as jq, Codex at least 3 times as fast, peak RSS
// under 64 MB above idle. BRIVANE_BENCH_USAGE_MB sets the size of each side (default 1024).
#include <chrono>
#include <cstring>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/load_average.hpp"
#include "support/host_client.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace brivane::testing;

namespace {

// UTC time in the shape of the logs' timestamps. The milliseconds are a fixed .123, so two stamps
// differ by whole seconds: iso(0) gives 1970-01-01T00:00:00.123Z.
std::string iso(std::time_t t) {
  char buf[32];
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.123Z", &tm);
  return buf;
}

// Writes `bytes` of lines made by `line(i)` into `big` (half) and files of 8 MB in `folder`.
template <typename Line>
std::string fill(const fs::path& big, const fs::path& folder, std::uint64_t bytes, Line line) {
  // The result is a list of paths parted by spaces, the big file first. main pastes it unquoted
  // into the jq commands, so a path with a space or a shell character would break them.
  std::string files = big.string();
  // `i` is taken by reference and runs on from file to file, so the line pattern does not start
  // again in each. Whole chunks of at least 1 MiB are written, so a file ends on a full line and a
  // little above `size`.
  auto write = [&](const fs::path& file, std::uint64_t size, std::uint64_t& i) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::string chunk;
    std::uint64_t written = 0;
    while (written < size) {
      chunk.clear();
      while (chunk.size() < (1 << 20)) chunk += line(i++);
      out << chunk;
      written += chunk.size();
    }
  };
  std::uint64_t i = 0;
  write(big, bytes / 2, i);
  // `done` counts a nominal 8 MiB per file and the last file is not cut short: 1024 MB leaves 512
  // MiB here and gives 64 files, while 20 MB leaves 10 MiB and gives two files of 8 MiB.
  for (std::uint64_t done = 0, n = 0; done < bytes / 2; done += 8 << 20, ++n) {
    fs::path f = folder / ("part-" + std::to_string(n) + ".jsonl");
    write(f, 8 << 20, i);
    files += " " + f.string();
  }
  return files;
}

double seconds_of(const std::function<void()>& run) {
  auto t0 = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The key must include the colon: atol then skips the blanks and stops before the unit, so "VmRSS:
// 5120 kB" gives 5120. A process that is gone or a key that is missing gives 0.
long status_kb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}

// Sizes are taken from disk because fill overshoots its target.
std::uint64_t folder_bytes(const fs::path& root) {
  std::uint64_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

}  // namespace

int main() {
  const char* env = std::getenv("BRIVANE_BENCH_USAGE_MB");
  std::uint64_t mb = env ? std::strtoull(env, nullptr, 10) : 1024;
  TempDir home;
  std::time_t now = std::time(nullptr);
  fs::path codex = home / ".codex" / "sessions";
  fs::path claude = home / ".claude" / "projects";

  std::string codex_files = fill(codex / "big" / "big.jsonl", codex / "2025", mb << 20, [&](std::uint64_t i) {
    // 500,000 seconds are a little under six days, so the stamps cycle from six days ago to about
    // five hours before now and none lies in the future.
    std::string stamp = iso(now - 86400 * 6 + static_cast<std::time_t>(i % 500000));
    // One line in 20 carries rate limits; the other 19 are bulk that the jq filter has to read and
    // drop.
    if (i % 20 == 0)
      return R"({"timestamp":")" + stamp + R"(","type":"event_msg","payload":{"type":"token_count","info":null,)"
             R"("rate_limits":{"primary":{"used_percent":12.0,"window_minutes":300,"resets_at":)" +
             std::to_string(now + 3600) + R"(},"secondary":{"used_percent":40.5,"resets_at":)" +
             std::to_string(now + 86400) + "}}}}\n";
    return R"({"timestamp":")" + stamp + R"(","type":"response_item","payload":{"type":"message","role":"assistant",)"
           R"("content":[{"type":"output_text","text":"Looked at the parser and changed the loop so it stops early."}]}})" "\n";
  });
  std::string claude_files = fill(claude / "big" / "big.jsonl", claude / "proj", mb << 20, [&](std::uint64_t i) {
    std::string stamp = iso(now - 86400 * 8 + static_cast<std::time_t>(i % 800000));
    if (i % 3 == 0)
      return R"({"parentUuid":"a1","type":"user","timestamp":")" + stamp +
             R"(","message":{"role":"user","content":"Please look at the failing test in the parser module"}})" "\n";
    return R"({"parentUuid":"a2","type":"assistant","timestamp":")" + stamp +
           R"(","message":{"model":"m","role":"assistant","content":[{"type":"text","text":"Done."}],)"
           R"("usage":{"input_tokens":1200,"output_tokens":340,"cache_read_input_tokens":50000,"cache_creation_input_tokens":800}}})" "\n";
  });
  double codex_mb = folder_bytes(codex) / 1e6, claude_mb = folder_bytes(claude) / 1e6;

  // Started once the logs are in place, with the temporary folder as HOME so that the user's own
  // logs stay out of the figures.
  HostProcess host({{"HOME", home.path().string()}});
  host.call("list_agent_sessions", Json{{"agent", "none"}});  // the host is up and idle
  // The baseline is taken after a first answered call, so start-up memory is not charged to the
  // queries.
  long idle_kb = status_kb(host.pid(), "VmRSS:");
  brivane::testing::Reply r;
  double codex_s = seconds_of([&] { r = host.call("get_codex_usage", Json::object(), std::chrono::minutes(10)); });
  if (!r.ok) std::printf("get_codex_usage failed: %s\n", r.error().c_str());
  double claude_s = seconds_of([&] { r = host.call("get_claude_usage", Json::object(), std::chrono::minutes(10)); });
  if (!r.ok) std::printf("get_claude_usage failed: %s\n", r.error().c_str());
  // VmHWM is the highest RSS since the process started, so one reading after both queries covers
  // the larger of their peaks.
  long peak_kb = status_kb(host.pid(), "VmHWM:");

  std::string jq_codex = "jq -c 'select(.type == \"event_msg\" and .payload.type == \"token_count\" and "
                         "(.payload.rate_limits | type) == \"object\") | [.timestamp, .payload.rate_limits]' " +
                         codex_files + " > /dev/null";
  std::string jq_claude = "jq -c 'select(.type == \"assistant\" or .type == \"user\") | "
                          "[.timestamp, .message.usage, (.message.content | type)]' " + claude_files + " > /dev/null";
  double jq_codex_s = seconds_of([&] { std::system(jq_codex.c_str()); });
  double jq_claude_s = seconds_of([&] { std::system(jq_claude.c_str()); });

  std::printf("load average %s\n", load_average().c_str());
  // The ratio is jq's time over the host's, so above 1 the host is faster: 12 s against 3 s prints
  // 4.00.
  std::printf("get_codex_usage  %8.0f MB  %7.1f MB/s   jq %7.1f MB/s   ratio %.2f (goal >= 3)\n", codex_mb,
              codex_mb / codex_s, codex_mb / jq_codex_s, jq_codex_s / codex_s);
  std::printf("get_claude_usage %8.0f MB  %7.1f MB/s   jq %7.1f MB/s   ratio %.2f (goal >= 1)\n", claude_mb,
              claude_mb / claude_s, claude_mb / jq_claude_s, jq_claude_s / claude_s);
  std::printf("host peak RSS %.1f MB, idle %.1f MB, above idle %.1f MB (goal < 64)\n", peak_kb / 1024.0,
              idle_kb / 1024.0, (peak_kb - idle_kb) / 1024.0);
}
