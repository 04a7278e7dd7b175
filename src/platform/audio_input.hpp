#pragma once
// Microphone input through the audio library's default host (ALSA here). An AudioHost is one
// session of the library: it sees the devices present when it was made, so each listing and each
// capture makes its own. Starting and ending sessions is serialised across the process.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivane {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };
const char* sample_format_name(SampleFormat format);  // "I16", "F32", ...

struct AudioDevice {
  int index = -1;
  std::string name;
  int max_input_channels = 0;
  double default_sample_rate = 0;
};

struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 16000;
  SampleFormat format = SampleFormat::I16;
};

// Called on the library's thread for each block: interleaved samples in the stream's format.
using BlockHandler = std::function<void(const void* samples, std::size_t count, bool overflowed)>;

class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;  // stops capture; no handler runs once it returns
  // Empty on success, else the library's text.
  virtual std::string start() = 0;
  // Nothing while the stream runs, else why it no longer does.
  virtual std::optional<std::string> failure() = 0;
};

class AudioHost {
 public:
  AudioHost();
  ~AudioHost();
  AudioHost(const AudioHost&) = delete;
  AudioHost& operator=(const AudioHost&) = delete;

  // Why the library could not start, or empty.
  const std::string& error() const { return error_; }
  // The default host's devices that take input, in its order; `error` set when they cannot be listed.
  std::vector<AudioDevice> input_devices(std::string& error) const;
  std::optional<AudioDevice> default_input() const;
  // min(channels, 2), the device's default rate, signed 16-bit.
  InputConfig default_config(const AudioDevice& device) const;
  // The stream with the host's default (high-latency) buffering; nothing and `error` on failure.
  std::unique_ptr<AudioInputStream> open(const AudioDevice& device, const InputConfig& config, BlockHandler on_block,
                                         std::string& error) const;

 private:
  std::string error_;
  bool started_ = false;
};

}  // namespace brivane
