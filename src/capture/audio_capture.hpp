#pragma once
// Recording the microphone into an AudioBuffer: the device choice, the conversions of captured
// blocks to mono float samples, the level for the meter, and the capture thread's body.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/stt_state.hpp"
#include "platform/audio_input.hpp"

namespace brivane {

// The three captured formats as float: s / 32768, s / 65536 - 0.5, unchanged.
inline float sample_from_i16(std::int16_t s) { return static_cast<float>(s) * (1.0f / 32768.0f); }
inline float sample_from_u16(std::uint16_t s) { return static_cast<float>(s) * (1.0f / 65536.0f) - 0.5f; }
inline float sample_from_f32(float s) { return s; }

// Converts, measures and appends captured blocks. One per recording; called on the library's thread.
class BlockSink {
 public:
  BlockSink(std::shared_ptr<AudioBuffer> buffer, std::shared_ptr<std::atomic<float>> level, std::size_t channels);

  // One block of `count` interleaved samples. The level is stored first, without a lock; the
  // buffer's lock is held only to append.
  template <class T>
  void take(const T* samples, std::size_t count);
  void overflowed();

 private:
  void append_mono();

  std::shared_ptr<AudioBuffer> buffer_;
  std::shared_ptr<std::atomic<float>> level_;
  std::size_t channels_;
  std::vector<float> mono_;  // grows to the largest block once
  std::atomic<bool> overflow_reported_{false};
};

// The block handler for the stream's format, or nothing for a format that is not captured.
std::optional<BlockHandler> block_handler(SampleFormat format, std::shared_ptr<BlockSink> sink);

// The first input device whose name holds `name` (byte-exact), in the host's order.
std::optional<AudioDevice> device_by_name(const std::vector<AudioDevice>& devices, const std::string& name);

// The names of the input devices, or the library's text.
struct DeviceNames {
  std::vector<std::string> names;
  std::string error;
};
DeviceNames list_input_devices();

// The capture thread: opens the chosen device, records into `buffer` until `stop` fires, then
// releases the stream. Its failures are "STT: ..." lines on standard error.
void run_audio_capture(std::shared_ptr<StopSignal> stop, std::optional<std::string> device_name,
                       std::shared_ptr<AudioBuffer> buffer, std::shared_ptr<std::atomic<float>> level);

// A line on standard error, whole.
void stt_log(const std::string& line);

}  // namespace brivane
