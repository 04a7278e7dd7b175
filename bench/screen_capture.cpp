// Region capture on an X server of its own (Xvfb, 3840 x 2160): capture plus PNG encoding of a
// text-and-gradient picture and of a noise picture, at several region sizes and encoder
// settings, against ImageMagick's `import -window root` of the same screen in the same run
// (goal on the text picture, whole screen: at most 0.5x import's time, a file at most 1.5x its
// size). Then the host's peak memory during a whole-screen save (goal: under 1.5x the region's
// RGBA size above idle).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <random>

#include "capture/png_encode.hpp"
#include "platform/screen.hpp"
#include "support/host_client.hpp"
#include "support/load_average.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb_screen.hpp"

using namespace brivane;
using namespace brivane::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 3840, kHeight = 2160;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Lines of glyph-like strokes, dark on a soft two-way gradient, as an editor or terminal shows.
void text_picture(int x, int y, std::uint8_t* rgb) {
  // Integer division keeps the gradient dark: red runs from 30 to 89, green from 34 to 83 and blue
  // from 48 to 87, well below the 220 of the ink. These values stay wherever a later return leaves
  // the pixel as background.
  rgb[0] = static_cast<std::uint8_t>(30 + x * 60 / kWidth);
  rgb[1] = static_cast<std::uint8_t>(34 + y * 50 / kHeight);
  rgb[2] = static_cast<std::uint8_t>(48 + (x + y) * 40 / (kWidth + kHeight));
  int line = y / 18, row = y % 18, column = x / 9, dot = x % 9;
  if (row < 3 || row > 14 || dot > 6) return;
  // Lines of varying length; each cell a glyph made from a hash of its place.
  if (column > 40 + (line * 37) % 300) return;
  // Every pixel of a cell gets the same hash, so the glyph holds together. From here on the
  // arithmetic is unsigned, because the multiplication below is meant to wrap.
  std::uint32_t h = static_cast<std::uint32_t>(line * 7919 + column * 104729);
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  if ((h & 7) == 0) return;  // a space
  // Each dot reads one bit of the hash. The remainder keeps the shift between 0 and 28, within the
  // 32 bits; row 14, dot 6 gives 104 % 29 = 17.
  bool ink = (h >> ((row * 7 + dot) % 29)) & 1;
  if (ink) rgb[0] = 220, rgb[1] = 220, rgb[2] = 210;
}

// The colour depends on the position alone, so every run compresses the same noise, while
// neighbouring pixels share no pattern a filter could use.
void noise_picture(int x, int y, std::uint8_t* rgb) {
  std::uint64_t h = (static_cast<std::uint64_t>(y) << 32 | static_cast<std::uint32_t>(x)) * 0x9e3779b97f4a7c15ull;
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ull;
  // Folds the high half into the low bits, since the three channels are taken from the lowest 24.
  h ^= h >> 32;
  rgb[0] = static_cast<std::uint8_t>(h);
  rgb[1] = static_cast<std::uint8_t>(h >> 8);
  rgb[2] = static_cast<std::uint8_t>(h >> 16);
}

struct Figure {
  double seconds = 0;
  std::uintmax_t bytes = 0;
};

// The time covers the capture, the encoding and the flush to disk. The capture's own share goes to
// capture_seconds when the caller passes it.
Figure capture_and_encode(const fs::path& file, int width, int height, PngSettings settings, bool shm,
                          double* capture_seconds = nullptr) {
  auto start = std::chrono::steady_clock::now();
  auto shot = shm ? x11_capture(0, 0, width, height) : x11_capture_without_shm(0, 0, width, height);
  if (capture_seconds) *capture_seconds = seconds_since(start);
  if (!shot.error.empty()) {
    std::printf("capture failed: %s\n", shot.error.c_str());
    return {};
  }
  // Runs write to the same name again, so the file must be truncated: the tail of a longer earlier
  // one would count in the size.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto error = write_png(fd, shot.image->pixels, shot.image->stride, shot.image->width, shot.image->height, settings);
  ::fsync(fd);
  ::close(fd);
  // Braced initialisers are evaluated left to right, so the clock is read before the file size is
  // looked up.
  Figure f{seconds_since(start), fs::file_size(file)};
  if (!error.empty()) std::printf("encode failed: %s\n", error.c_str());
  return f;
}

// The best of three runs.
template <class F>
Figure best_of(F run) {
  // The huge start value lets the first run replace it. A run reporting -1 beats every real time,
  // so one failed import marks the whole result as failed.
  Figure best{1e9, 0};
  for (int i = 0; i < 3; ++i) {
    Figure f = run();
    if (f.seconds < best.seconds) best = f;
  }
  return best;
}

Figure import_root(const std::string& display, const fs::path& file) {
  // The png: prefix sets the output format whatever the file is called. The measured time includes
  // starting the shell and the program.
  std::string command = "import -display " + display + " -window root png:" + file.string() + " 2>/dev/null";
  auto start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  Figure f{seconds_since(start), 0};
  if (status != 0) return {-1, 0};
  f.bytes = fs::file_size(file);
  return f;
}

const char* filters_name(PngFilters f) {
  switch (f) {
    case PngFilters::Off: return "off";
    case PngFilters::Sub: return "sub";
    case PngFilters::Up: return "up";
    case PngFilters::Paeth: return "paeth";
    case PngFilters::All: return "all";
  }
  return "?";
}

// The key carries its colon, and stol skips the blanks after it and stops before the unit: "VmHWM:
// 2048 kB" gives 2048. A missing key gives 0.
long status_kb(pid_t pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return 0;
}

}  // namespace

int main() {
  XvfbScreen screen(kWidth, kHeight);
  ::setenv("DISPLAY", screen.display().c_str(), 1);
  TempDir dir;
  std::printf("load average %s\n", load_average().c_str());
  struct Picture {
    const char* name;
    void (*pixel)(int, int, std::uint8_t*);
  };
  for (Picture picture : {Picture{"text", text_picture}, Picture{"noise", noise_picture}}) {
    screen.paint_root(picture.pixel);
    std::printf("== %s picture\n", picture.name);
    double shm_capture = 0, plain_capture = 0;
    // Only the capture times of these two calls are used; the cheap encoder settings just keep the
    // rest short.
    capture_and_encode(dir / "a.png", kWidth, kHeight, {1, PngFilters::Off}, true, &shm_capture);
    capture_and_encode(dir / "a.png", kWidth, kHeight, {1, PngFilters::Off}, false, &plain_capture);
    std::printf("capture of 3840x2160: XShmGetImage %.1f ms, XGetImage %.1f ms\n", shm_capture * 1000,
                plain_capture * 1000);
    Figure import = best_of([&] { return import_root(screen.display(), dir / "import.png"); });
    if (import.seconds < 0) std::printf("import: not available (install imagemagick)\n");
    else std::printf("import -window root: %.3f s, %.2f MB\n", import.seconds, import.bytes / 1e6);
    for (auto [w, h] : {std::pair{640, 480}, {1920, 1080}, {kWidth, kHeight}}) {
      for (PngSettings s : {PngSettings{}, PngSettings{1, PngFilters::Sub}, PngSettings{1, PngFilters::Off},
                            PngSettings{1, PngFilters::Up}, PngSettings{3, PngFilters::Sub},
                            PngSettings{3, PngFilters::Up}, PngSettings{3, PngFilters::Paeth},
                            PngSettings{6, PngFilters::Paeth}}) {
        // Compared with a default-constructed PngSettings, so the mark follows the defaults if
        // they change.
        bool chosen = s.level == PngSettings{}.level && s.filters == PngSettings{}.filters;
        // Smaller regions run with the default settings only; the whole screen runs with all
        // eight.
        if (w != kWidth && !chosen) continue;
        Figure f = best_of([&] { return capture_and_encode(dir / "ours.png", w, h, s, true); });
        std::printf("capture+encode %dx%d level %d filter %-5s: %.3f s, %.2f MB", w, h, s.level,
                    filters_name(s.filters), f.seconds, f.bytes / 1e6);
        // import always takes the whole screen, so a ratio makes sense only at full width, and
        // only if import worked.
        if (w == kWidth && import.seconds > 0)
          std::printf("  (%.2fx import's time, %.2fx its size)", f.seconds / import.seconds,
                      static_cast<double>(f.bytes) / import.bytes);
        std::printf("%s\n", chosen ? "  <- the program's setting" : "");
      }
    }
  }

  // Memory of a whole-screen save in the host, the program's own road (commands, files, events).
  screen.paint_root(text_picture);
  HostProcess host({{"DISPLAY", screen.display()}});
  // A completed command first, so that the idle figure comes from a host that is already up and
  // answering.
  host.call("list_screenshots");
  long idle = status_kb(host.pid(), "VmRSS:");
  Json selection = Json::array({0, 0, kWidth, kHeight, kWidth, kHeight, 0, 0, kWidth, kHeight});
  auto start = std::chrono::steady_clock::now();
  auto saved = host.call("save_region_screenshot", {{"selection", selection}}, std::chrono::seconds(60));
  double save_seconds = seconds_since(start);
  // VmHWM is the highest resident size of the process so far, so reading it after the save still
  // shows the peak reached during it.
  long peak = status_kb(host.pid(), "VmHWM:");
  // 3840 * 2160 * 4 is 33,177,600 bytes, or 31.6 MB, so the goal allows about 47.5 MB of growth.
  double region_mb = kWidth * kHeight * 4 / 1048576.0;
  if (!saved.ok) std::printf("save failed: %s\n", saved.error().c_str());
  std::printf("save of 3840x2160 through the host: %.3f s (25 ms of it the overlays' wait)\n", save_seconds);
  std::printf("save memory: idle %.1f MB, peak %.1f MB, growth %.1f MB = %.2fx the region's %.1f MB (goal < 1.5x)\n",
              idle / 1024.0, peak / 1024.0, (peak - idle) / 1024.0, (peak - idle) / 1024.0 / region_mb, region_mb);
  return 0;
}
