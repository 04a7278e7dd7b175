#pragma once
// Microphones for tests: ALSA `type file` devices that play back spoken audio made here with
// espeak-ng and sox, declared in an `.asoundrc` of a temporary HOME. They are unclocked (they
// deliver as fast as they are read) and stale after the file's end, so the audio is followed by
// one second of silence and recordings stay short.
//
//   testmic48   48000 Hz stereo, the default device
//   testmic16   16000 Hz mono
//   testspeaker playback only: no input device
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace brivane::testing {

class TestMicrophone {
 public:
  explicit TestMicrophone(const std::string& words = "hello there, this is a test") {
    auto wav = dir_ / "speech.wav";
    run("espeak-ng -w '" + wav.string() + "' '" + words + "'");
    run("sox '" + wav.string() + "' -r 48000 -c 2 -b 16 -e signed-integer -t raw '" + raw48().string() + "' pad 0 1");
    run("sox '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw16().string() + "' pad 0 1");
    std::filesystem::create_directories(home());
    write_file(home() / ".asoundrc", device("testmic48", raw48(), 48000, 2) + device("testmic16", raw16(), 16000, 1) +
                                         "pcm.testspeaker { type asym playback.pcm \"null\" }\n"
                                         "pcm.!default testmic48\n");
  }

  // The HOME whose `.asoundrc` declares the devices.
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path raw48() const { return dir_ / "speech48.raw"; }
  std::filesystem::path raw16() const { return dir_ / "speech16.raw"; }

  // Waits (10 s at most) until a capture's meter `level()` shows sound and answers the last level
  // read. A fixed sleep is not enough on a loaded machine, where the capture thread may not have
  // read its first block yet.
  template <class Level>
  static double level_once_heard(Level level) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    double last = 0.0;
    while ((last = level()) == 0.0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return last;
  }

  // The 16-bit samples of a raw file.
  static std::vector<std::int16_t> samples(const std::filesystem::path& raw) {
    auto bytes = read_file(raw);
    std::vector<std::int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
  }

 private:
  static void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  static std::string device(const std::string& name, const std::filesystem::path& raw, int rate, int channels) {
    return "pcm." + name + " {\n  type plug\n  slave { pcm \"" + name + "file\"; rate " + std::to_string(rate) +
           "; channels " + std::to_string(channels) + "; format S16_LE }\n}\npcm." + name +
           "file {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile \"" + raw.string() +
           "\"\n  format \"raw\"\n}\n";
  }

  TempDir dir_;
};

}  // namespace brivane::testing
