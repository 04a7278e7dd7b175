// Speech model downloads from a loopback server: throughput beside the curl program fetching the
// same file in the same run (goal: at least 0.7x), the digest of a downloaded file beside the
// sha256sum program (goal: at most 1.2x its time), and the resident memory the download adds
// (goal: under 32 MB). The server runs in a child process so that its copy of the body does not
// count. Sizes: 1 MB, 16 MB (both beyond the 256 KiB receive buffer) and 256 MB.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "capture/stt_download.hpp"
#include "capture/stt_sources.hpp"
#include "support/load_average.hpp"
#include "support/loopback_http.hpp"
#include "support/sha256.hpp"
#include "support/temp_dir.hpp"

using namespace brivane;
using namespace brivane::testing;
namespace fs = std::filesystem;

namespace {

long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string random_body(size_t size) {
  std::string body(size, '\0');
  std::mt19937_64 rng(size);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    auto v = rng();
    std::memcpy(body.data() + i, &v, 8);
  }
  return body;
}


// Serves the body at "/model" from a child process; gives its origin and the child's id.
std::pair<std::string, pid_t> serve_in_child(size_t size, std::string& digest) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  pid_t pid = ::fork();
  if (pid == 0) {
    std::string body = random_body(size);
    std::string d = sha256_hex(body);
    LoopbackServer server;
    server.put("/model", std::move(body));
    std::string line = server.origin() + " " + d + "\n";
    if (::write(fds[1], line.data(), line.size()) < 0) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  auto space = line.find(' ');
  digest = line.substr(space + 1);
  return {line.substr(0, space), pid};
}

}  // namespace

int main() {
  TempDir home;
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  fs::path models = home / "com.orlo.brivane-desktop/stt-model";
  fs::create_directories(models);
  std::printf("  load average %s\n", load_average().c_str());
  for (size_t mb : {1u, 16u, 256u}) {
    size_t size = mb << 20;
    std::string digest;
    auto [origin, child] = serve_in_child(size, digest);
    nlohmann::json sources = {{"ggml-base.bin", {{"url", origin + "/model"}, {"size", size}, {"sha256", digest}}}};
    std::ofstream(home / "sources.json") << sources.dump();
    if (auto error = load_stt_sources(home / "sources.json"); !error.empty()) return 1;
    double curl_best = 1e9, ours_best = 1e9, sum_best = 1e9, verify_best = 1e9;
    long growth = 0;
    for (int round = 0; round < 3; ++round) {
      auto t0 = std::chrono::steady_clock::now();
      std::string curl = "curl -s -o " + (home / "curl.out").string() + " " + origin + "/model";
      if (std::system(curl.c_str()) != 0) std::printf("  curl failed\n");
      curl_best = std::min(curl_best, seconds_since(t0));
      fs::remove(home / "curl.out");

      fs::remove(models / "ggml-base.bin");
      long before = rss_kb();
      std::atomic<long> peak{before};
      std::atomic<bool> done{false};
      std::thread sampler([&] {
        while (!done) {
          peak = std::max(peak.load(), rss_kb());
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
      t0 = std::chrono::steady_clock::now();
      auto result = download_whisper_model(models.string(), "ggml-base", nullptr);
      ours_best = std::min(ours_best, seconds_since(t0));
      done = true;
      sampler.join();
      growth = std::max(growth, peak.load() - before);
      if (!result.error.empty()) std::printf("  download failed: %s\n", result.error.c_str());

      t0 = std::chrono::steady_clock::now();
      std::string sum = "sha256sum " + (models / "ggml-base.bin").string() + " >/dev/null";
      if (std::system(sum.c_str()) != 0) std::printf("  sha256sum failed\n");
      sum_best = std::min(sum_best, seconds_since(t0));
      t0 = std::chrono::steady_clock::now();
      if (auto error = verify_sha256(models / "ggml-base.bin", digest); !error.empty()) std::printf("  %s\n", error.c_str());
      verify_best = std::min(verify_best, seconds_since(t0));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    double m = static_cast<double>(mb);
    std::printf("  %4zu MB: curl program %7.1f MB/s, download+digest %7.1f MB/s (%.2fx curl; goal >= 0.7x), RSS growth %.1f MB (goal < 32 MB)\n",
                mb, m / curl_best, m / ours_best, curl_best / ours_best, static_cast<double>(growth) / 1024.0);
    std::printf("  %4zu MB: sha256sum %7.1f MB/s, digest check %7.1f MB/s (%.2fx its time; goal <= 1.2x)\n", mb, m / sum_best,
                m / verify_best, verify_best / sum_best);
  }
  return 0;
}
