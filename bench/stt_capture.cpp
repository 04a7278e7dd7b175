// Speech capture and its stop, with plain figures:
// - capture from an ALSA file microphone (48 kHz stereo, unclocked) through the full data
//   callback beside one that only counts frames, alternating in one run (goal: at least 0.5x);
// - the resampler to 16 kHz beside libsamplerate's SRC_LINEAR on the same samples, at 1 s, 1 min
//   and 10 min of 48 and 44.1 kHz (goal: at most 0.6x its time);
// - a recording from the file microphone to its 10-minute limit: peak resident memory it adds
//   (goal: at most the limit's size + 64 MB), then the stop (resample, WAV, a program that prints
//   nothing): its time and the peak it adds (goal: the whole stays under twice the limit's size).
#include <samplerate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "capture/audio_capture.hpp"
#include "capture/stt_transcribe.hpp"
#include "support/file_text.hpp"
#include "support/load_average.hpp"
#include "support/proc_status.hpp"
#include "support/test_microphone.hpp"

using namespace brivane;
using namespace brivane::testing;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

// Frames per second delivered through `handler` in `seconds` of capture.
double capture_rate(const AudioDevice& device, const InputConfig& config, BlockHandler handler,
                    std::atomic<std::uint64_t>& frames, double seconds) {
  AudioHost host;
  std::string error;
  auto stream = host.open(device, config, std::move(handler), error);
  if (!stream || !stream->start().empty()) {
    std::printf("  cannot open %s: %s\n", device.name.c_str(), error.c_str());
    return 0;
  }
  frames = 0;
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  auto counted = frames.load();
  double elapsed = seconds_since(start);
  stream.reset();
  return static_cast<double>(counted) / elapsed;
}

void capture_benchmark() {
  std::printf("capture, file microphone 48 kHz stereo (goal: full callback >= 0.5x counting)\n");
  AudioHost probe;
  std::string error;
  auto devices = probe.input_devices(error);
  auto device = device_by_name(devices, "testmic48");
  if (!device) {
    std::printf("  no test microphone: %s\n", error.c_str());
    return;
  }
  InputConfig config = probe.default_config(*device);
  std::atomic<std::uint64_t> frames{0};
  const std::size_t channels = config.channels;
  double best_count = 0, best_full = 0;
  for (int round = 0; round < 5; ++round) {
    best_count = std::max(best_count, capture_rate(*device, config,
                                                   [&](const void*, std::size_t n, bool) { frames += n / channels; },
                                                   frames, 0.1));
    // Short enough to stay under the recording limit, so every block is converted and kept.
    auto buffer = std::make_shared<AudioBuffer>();
    buffer->sample_rate = config.sample_rate;
    auto sink = std::make_shared<BlockSink>(buffer, std::make_shared<std::atomic<float>>(0.0f), channels);
    auto full = *block_handler(config.format, sink);
    best_full = std::max(best_full, capture_rate(*device, config,
                                                 [&](const void* s, std::size_t n, bool o) {
                                                   full(s, n, o);
                                                   frames += n / channels;
                                                 },
                                                 frames, 0.1));
  }
  std::printf("  counting %.1f M frames/s, full callback %.1f M frames/s: %.2fx: %s\n", best_count / 1e6,
              best_full / 1e6, best_full / best_count, best_full >= 0.5 * best_count ? "met" : "NOT met");
}

void resample_benchmark() {
  std::printf("resampling to 16 kHz (goal: <= 0.6x libsamplerate SRC_LINEAR)\n");
  for (unsigned rate : {48000u, 44100u}) {
    for (unsigned seconds : {1u, 60u, 600u}) {
      std::vector<float> in(static_cast<std::size_t>(rate) * seconds);
      for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>((i * 7919) % 2001) / 1000.0f - 1.0f;
      double ours = 1e9, theirs = 1e9;
      std::size_t out_size = 0;
      for (int round = 0; round < 3; ++round) {
        auto t = Clock::now();
        auto out = resample_to_16k(std::span<const float>(in), rate);
        ours = std::min(ours, seconds_since(t));
        out_size = out.size();
        std::vector<float> ref(out.size() + 16);
        SRC_DATA data{};
        data.data_in = in.data();
        data.input_frames = static_cast<long>(in.size());
        data.data_out = ref.data();
        data.output_frames = static_cast<long>(ref.size());
        data.src_ratio = 16000.0 / rate;
        t = Clock::now();
        src_simple(&data, SRC_LINEAR, 1);
        theirs = std::min(theirs, seconds_since(t));
      }
      std::printf("  %5u Hz %4u s (%zu samples out): ours %.1f ms, SRC_LINEAR %.1f ms: %.2fx: %s\n", rate, seconds,
                  out_size, ours * 1e3, theirs * 1e3, ours / theirs, ours <= 0.6 * theirs ? "met" : "NOT met");
    }
  }
}

void limit_benchmark(const TestMicrophone& mic) {
  std::printf("recording to the limit from the file microphone, then the stop\n");
  auto buffer = std::make_shared<AudioBuffer>();
  auto level = std::make_shared<std::atomic<float>>(0.0f);
  auto stop = std::make_shared<StopSignal>();
  long base = status_kb(getpid(), "VmRSS");
  reset_peak();
  auto start = Clock::now();
  std::thread capture(run_audio_capture, stop, std::optional<std::string>("testmic48"), buffer, level);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(buffer->mutex);
    if (buffer->limit_reached || seconds_since(start) > 60) break;
  }
  double record_s = seconds_since(start);
  std::size_t samples, limit_bytes;
  {
    std::lock_guard lock(buffer->mutex);
    samples = buffer->samples.size();
    limit_bytes = buffer->limit() * sizeof(float);
  }
  long recorded_peak = status_kb(getpid(), "VmHWM") - base;
  double limit_mb = static_cast<double>(limit_bytes) / (1 << 20);
  std::printf("  %zu samples in %.2f s; limit %.1f MB; peak added %.1f MB (goal <= %.1f MB): %s\n", samples, record_s,
              limit_mb, mb(recorded_peak), limit_mb + 64, mb(recorded_peak) <= limit_mb + 64 ? "met" : "NOT met");

  TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  write_file(dir / "model.bin", "model");
  SttConfig config;
  config.model_path = (dir / "model.bin").string();
  stop->fire();
  auto t = Clock::now();
  auto result = stop_and_transcribe(buffer, config, std::move(capture), "/bin/true");
  double stop_s = seconds_since(t);
  long total_peak = status_kb(getpid(), "VmHWM") - base;
  std::printf("  stop %.2f s (%s); peak added overall %.1f MB (goal < %.1f MB): %s\n", stop_s,
              result.error ? result.error->c_str() : "ok", mb(total_peak), 2 * limit_mb,
              mb(total_peak) < 2 * limit_mb ? "met" : "NOT met");
  (void)mic;
}

}  // namespace

int main() {
  TestMicrophone mic;
  setenv("HOME", mic.home().c_str(), 1);
  std::printf("load average %s\n", load_average().c_str());
  // First, so that memory the other runs free and the allocator keeps does not hide its peak.
  limit_benchmark(mic);
  capture_benchmark();
  resample_benchmark();
  return 0;
}
