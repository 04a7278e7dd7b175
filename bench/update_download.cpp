// Download and verification of a 200 MB update package from a loopback server: the updater's
// MB/s and its memory growth, beside the curl program fetching the same file in the same run
// (goal: at least 0.8x curl's throughput, under 16 MB of growth), both timed until their file is
// removed again. The package is signed for other
// bytes, so the run ends right after the whole file was downloaded and hashed.
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <random>

#include "shell/updater.hpp"
#include "support/file_text.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

using namespace brivane;
using namespace brivane::testing;
namespace fs = std::filesystem;

namespace {

long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  TempDir dir;
  const size_t size = 200u << 20;
  std::string body(size, '\0');
  std::mt19937_64 rng(7);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    auto v = rng();
    std::memcpy(body.data() + i, &v, 8);
  }
  std::ofstream(dir / "other.bin") << "other bytes";
  std::string cmd = "cd " + dir.path().string() +
                    " && minisign -G -W -p key.pub -s key.sec >/dev/null && minisign -S -s key.sec -m other.bin >/dev/null";
  if (std::system(cmd.c_str()) != 0) {
    std::printf("  minisign is missing\n");
    return 1;
  }
  std::string key = base64_encode(read_file(dir / "key.pub"));
  std::string signature = base64_encode(read_file(dir / "other.bin.minisig"));

  LoopbackServer server;
  server.put("/package.tar.gz", body);
  body.clear();
  body.shrink_to_fit();
  std::string url = server.origin() + "/package.tar.gz";

  for (int round = 0; round < 2; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    std::string curl = "curl -s -o " + (dir / "curl.out").string() + " " + url;
    if (std::system(curl.c_str()) != 0) std::printf("  curl failed\n");
    // Its file is removed inside the time, as the updater's run removes its package at the end.
    fs::remove(dir / "curl.out");
    double curl_s = seconds_since(t0);

    fs::create_directories(dir / "program");
    long before = peak_rss_kb();
    t0 = std::chrono::steady_clock::now();
    auto error = install_update({"1.0.2", url, signature}, dir / "program", key);
    double ours_s = seconds_since(t0);
    long growth = peak_rss_kb() - before;
    if (round == 0) continue;  // warm-up
    double mb = static_cast<double>(size) / (1 << 20);
    std::printf("  curl program:            %7.1f MB/s\n", mb / curl_s);
    std::printf("  updater, download+check: %7.1f MB/s (%.2fx curl), peak RSS growth %.1f MB (goal: >= 0.8x, < 16 MB)\n",
                mb / ours_s, curl_s / ours_s, static_cast<double>(growth) / 1024.0);
    std::printf("  (ended as expected: %s)\n", error.c_str());
  }
  return 0;
}
