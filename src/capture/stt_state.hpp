#pragma once
// SttManager: the managed state of speech to text (settings, the recording flag, the sample buffer,
// the level for the meter, the stop signal and the capture thread), and the records it shares with
// the capture and the stop.
//
// Lock order: the state lock is never held while a buffer's lock is taken. The level is the one
// value shared without a lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace brivane {

struct SttConfig {
  std::string model_path;
  std::optional<std::string> device_name;
  std::string mode = "toggle";  // "toggle" or "ptt"
  std::string shortcut_key = "CommandOrControl+Shift+Space";
  std::string language = "auto";
  std::string engine_type = "whisper";  // exactly "parakeet" selects the local engine
};

// A recording kept in fixed-size chunks: appending never copies what is already there, and a
// recording stops growing at its limit.
class SampleChunks {
 public:
  static constexpr std::size_t kChunk = 1 << 16;  // samples per chunk

  std::size_t size() const { return size_; }
  // Appends what fits under `limit` samples; answers how many were appended.
  std::size_t append(const float* samples, std::size_t n, std::size_t limit);
  float operator[](std::size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
  // The samples from `first` on that lie in one chunk (at least one when `first` < size()).
  std::span<const float> run_at(std::size_t first) const {
    return {chunks_[first / kChunk].get() + first % kChunk, std::min(kChunk - first % kChunk, size_ - first)};
  }

 private:
  std::vector<std::unique_ptr<float[]>> chunks_;
  std::size_t size_ = 0;
};

// One recording's samples, mono, at the device's rate; behind a lock of its own.
struct AudioBuffer {
  static constexpr unsigned kLimitSeconds = 600;

  std::mutex mutex;
  SampleChunks samples;
  unsigned sample_rate = 16000;
  bool limit_reached = false;  // later blocks are dropped; reported once

  std::size_t limit() const { return static_cast<std::size_t>(sample_rate) * kLimitSeconds; }
};

// The capture thread waits on it; the stop fires it. Fired once, it stays fired.
class StopSignal {
 public:
  void fire();
  // True once fired; waits at most `timeout` for it.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool fired_ = false;
};

struct SttManager {
  std::mutex mutex;  // the state lock
  SttConfig config;
  bool recording = false;
  std::shared_ptr<AudioBuffer> buffer = std::make_shared<AudioBuffer>();
  std::shared_ptr<std::atomic<float>> level = std::make_shared<std::atomic<float>>(0.0f);
  std::shared_ptr<StopSignal> stop_tx;
  std::optional<std::thread> capture_thread;

  SttManager() = default;
  SttManager(const SttManager&) = delete;
  SttManager& operator=(const SttManager&) = delete;
  // Stops and joins a capture that still runs.
  ~SttManager();
};

// Lets a thread go without joining it (a replaced or abandoned capture ends by itself).
void release_thread(std::optional<std::thread>& thread);

// At the program's close: stops a running capture and waits for its thread, which releases the
// microphone. The state's flags stay as they are.
void end_capture(SttManager& state);

}  // namespace brivane
