// Terminal output throughput: `cat` of a 100 MB file through a real terminal session.
//   in-process: the session's reader sends on a counting channel (the native output path alone),
//               once without a limit and once with a 1 MiB limit of unconsumed bytes drained by a
//               slower consumer thread (back-pressure: memory must stay flat);
//   via host:   the headless host, whose channel messages travel as base64 JSON lines.
// Prints MB/s and peak resident memory. Usage: bench_pty_throughput [megabytes]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "support/host_client.hpp"
#include "workspace/pty_manager.hpp"
#include "workspace/pty_support.hpp"

using namespace brivane;
using namespace brivane::testing;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kMarker = "BENCH-DONE";

// Counts the bytes and watches for the end marker. With a limit, send blocks while more than
// `limit` bytes are unconsumed; a consumer thread takes them at `drain_bytes_per_ms`.
class CountingChannel : public Channel {
 public:
  explicit CountingChannel(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  bool send(const std::uint8_t* data, std::size_t size) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return in_flight_ < limit_; });
    total_ += size;
    in_flight_ += size;
    ++chunks_;
    tail_.append(reinterpret_cast<const char*>(data), size);
    if (tail_.find(kMarker + "\r\n") != std::string::npos) done_ = true;
    if (tail_.size() > 64) tail_.erase(0, tail_.size() - 64);
    changed_.notify_all();
    return true;
  }
  void consume(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    in_flight_ -= std::min(bytes, in_flight_);
    changed_.notify_all();
  }
  bool wait_done(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done_; });
  }
  std::size_t total() {
    std::lock_guard lock(mutex_);
    return total_;
  }
  std::size_t chunks() {
    std::lock_guard lock(mutex_);
    return chunks_;
  }
  bool done() {
    std::lock_guard lock(mutex_);
    return done_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t limit_;
  std::size_t total_ = 0, in_flight_ = 0, chunks_ = 0;
  std::string tail_;
  bool done_ = false;
};

long peak_rss_kb_self() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long peak_rss_kb_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

std::string command_for(const std::filesystem::path& file) {
  // The marker is typed split, so the terminal's echo of the command line never matches it.
  return "stty -echo; cat '" + file.string() + "'; echo \"" + kMarker.substr(0, 5) + "\"\"" + kMarker.substr(5) +
         "\"\n";
}

void in_process(const std::filesystem::path& file, double megabytes, std::size_t limit, const char* label) {
  InProcessApp core;
  auto channel = std::make_shared<CountingChannel>(limit);
  std::atomic<bool> stop{false};
  std::thread consumer;
  if (limit != SIZE_MAX) {
    // A page that takes 64 KiB every 200 microseconds (about 300 MB/s at most).
    consumer = std::thread([&] {
      while (!stop) {
        channel->consume(65536);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  PtyOptions options;
  options.id = "bench";
  options.shell = "/bin/sh";
  options.rows = 50;
  options.cols = 200;
  options.on_data = channel;
  create_pty(core.app, options);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the shell's start is not measured
  long rss_before = peak_rss_kb_self();
  auto start = Clock::now();
  write_pty(core.app, "bench", command_for(file));
  bool ok = channel->wait_done(std::chrono::seconds(600));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  if (consumer.joinable()) consumer.join();
  kill_pty(core.app, "bench");
  std::printf("%-34s %s %8.1f MB/s  %7.2f s  %6zu chunks  peak RSS %ld MB (before: %ld MB)\n", label,
              ok ? "" : "(TIMED OUT)", megabytes / seconds, seconds, channel->chunks(), peak_rss_kb_self() / 1024,
              rss_before / 1024);
}

void via_host(const std::filesystem::path& file, double megabytes) {
  HostProcess host;
  host.call("create_pty", {{"id", "bench"}, {"rows", 50}, {"cols", 200}, {"shell", "/bin/sh"}, {"onData", {{"__channel", 1}}}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = Clock::now();
  host.call("write_pty", {{"id", "bench"}, {"data", command_for(file)}});
  std::size_t scanned = 0;
  auto bytes = host.wait_channel(
      1,
      [&](const std::string& s) {
        std::size_t from = scanned > 64 ? scanned - 64 : 0;
        scanned = s.size();
        return s.find(kMarker + "\r\n", from) != std::string::npos;
      },
      std::chrono::seconds(600));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%-34s %8.1f MB/s  %7.2f s  %zu bytes received  host peak RSS %ld MB\n", "via headless host (base64 JSON)",
              megabytes / seconds, seconds, bytes.size(), peak_rss_kb_of(host.pid()) / 1024);
  host.call("kill_pty", {{"id", "bench"}});
}

}  // namespace

int main(int argc, char** argv) {
  double megabytes = argc > 1 ? std::atof(argv[1]) : 100;
  TempDir temp;
  auto file = temp.path() / "big.txt";
  {
    // Printable lines of 100 bytes: no escape sequences for the terminal to act on.
    std::string line;
    for (int i = 0; i < 99; ++i) line += static_cast<char>('!' + (i * 7) % 90);
    line += '\n';
    std::ofstream out(file, std::ios::binary);
    std::size_t lines = static_cast<std::size_t>(megabytes * 1e6 / 100);
    for (std::size_t i = 0; i < lines; ++i) out << line;
  }
  std::printf("cat of a %.0f MB file through a terminal session (/bin/sh, 200x50)\n", megabytes);
  in_process(file, megabytes, SIZE_MAX, "in process, counting channel");
  in_process(file, megabytes, 1 << 20, "in process, 1 MiB limit, slow page");
  via_host(file, megabytes);
  return 0;
}
