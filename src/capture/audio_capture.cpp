/*
 * Turns the blocks of a microphone stream into mono float samples in a shared AudioBuffer and
 * keeps a level beside them. run_audio_capture picks the device, notes its sample rate in the
 * buffer, then opens and starts the stream with a handler that feeds a BlockSink. From there
 * blocks arrive through that handler, while the capture thread waits for the stop signal and polls
 * for a stream failure. The two sides meet in the buffer, under its mutex, and in the atomic
 * level. The rate is set before the stream opens, so no sample of this recording precedes it.
 */
#include "capture/audio_capture.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace brivane {

namespace {

float convert(std::int16_t s) { return sample_from_i16(s); }
float convert(std::uint16_t s) { return sample_from_u16(s); }
float convert(float s) { return sample_from_f32(s); }

constexpr auto kHealthCheck = std::chrono::milliseconds(200);

}  // namespace

void stt_log(const std::string& line) {
  // Text and newline go out in a single fwrite, so lines from the capture thread and the library's
  // thread do not mix.
  std::string whole = line + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

// At least one channel, because take() divides by the count.
BlockSink::BlockSink(std::shared_ptr<AudioBuffer> buffer, std::shared_ptr<std::atomic<float>> level, std::size_t channels)
    : buffer_(std::move(buffer)), level_(std::move(level)), channels_(std::max<std::size_t>(channels, 1)) {}

template <class T>
void BlockSink::take(const T* samples, std::size_t count) {
  if (count == 0) return;
  // One pass: the level over every sample, and each frame's mean into `mono_`.
  const std::size_t c = channels_;
  // Rounds up, so a cut-off last frame still yields a mono sample: 7 samples on 3 channels make (7
  // + 2) / 3 = 3 frames, the last holding one sample.
  const std::size_t frames = (count + c - 1) / c;
  if (mono_.size() < frames) mono_.resize(frames);
  float squares = 0;
  if (c == 1) {
    for (std::size_t i = 0; i < count; ++i) {
      float x = convert(samples[i]);
      squares += x * x;
      mono_[i] = x;
    }
  } else if (c == 2) {
    const std::size_t whole = count / 2;
    for (std::size_t f = 0; f < whole; ++f) {
      float a = convert(samples[2 * f]), b = convert(samples[2 * f + 1]);
      squares += a * a;
      squares += b * b;
      mono_[f] = (a + b) / 2.0f;
    }
    // The missing right sample counts as silence, as in the general branch below: a lone 0.5
    // becomes 0.25.
    if (count % 2) {
      float a = convert(samples[count - 1]);
      squares += a * a;
      mono_[whole] = a / 2.0f;
    }
  } else {
    const float divisor = static_cast<float>(c);
    for (std::size_t f = 0; f < frames; ++f) {
      std::size_t begin = f * c, end = std::min(begin + c, count);
      float frame_sum = 0;
      for (std::size_t i = begin; i < end; ++i) {
        float x = convert(samples[i]);
        squares += x * x;
        frame_sum += x;
      }
      // The divisor stays the full channel count even for a short last frame.
      mono_[f] = frame_sum / divisor;
    }
  }
  // Root mean square over the samples of all channels, not over the mix: a stereo pair of 0.5 and
  // -0.5 mixes to 0 but still measures 0.5.
  level_->store(std::sqrt(squares / static_cast<float>(count)), std::memory_order_relaxed);

  bool limit_now = false;
  {
    std::lock_guard lock(buffer_->mutex);
    // A count below `frames` means the limit cut the block. The flag lets one block alone report
    // it, and the line is logged after the lock is released so that output does not hold up the
    // buffer's other users.
    std::size_t appended = buffer_->samples.append(mono_.data(), frames, buffer_->limit());
    if (appended < frames && !buffer_->limit_reached) limit_now = buffer_->limit_reached = true;
  }
  if (limit_now) stt_log("STT: recording limit reached");
}

// The template's body is in this file, so other files can link only against the formats
// instantiated here.
template void BlockSink::take(const std::int16_t*, std::size_t);
template void BlockSink::take(const std::uint16_t*, std::size_t);
template void BlockSink::take(const float*, std::size_t);

void BlockSink::overflowed() {
  if (!overflow_reported_.exchange(true)) stt_log("STT stream error: input overflow");
}

std::optional<BlockHandler> block_handler(SampleFormat format, std::shared_ptr<BlockSink> sink) {
  // The sample type cannot be deduced from a void pointer, so each case below names it. The
  // captured shared_ptr keeps the sink alive as long as any copy of the handler.
  auto handler = [sink]<class T>(const void* samples, std::size_t count, bool overflowed) {
    if (overflowed) sink->overflowed();
    sink->take(static_cast<const T*>(samples), count);
  };
  switch (format) {
    case SampleFormat::I16:
      return [handler](const void* s, std::size_t n, bool o) { handler.template operator()<std::int16_t>(s, n, o); };
    case SampleFormat::U16:
      return [handler](const void* s, std::size_t n, bool o) { handler.template operator()<std::uint16_t>(s, n, o); };
    case SampleFormat::F32:
      return [handler](const void* s, std::size_t n, bool o) { handler.template operator()<float>(s, n, o); };
    default: return std::nullopt;
  }
}

// An empty name matches the first device, since find("") succeeds at position 0.
std::optional<AudioDevice> device_by_name(const std::vector<AudioDevice>& devices, const std::string& name) {
  for (const auto& d : devices)
    if (d.name.find(name) != std::string::npos) return d;
  return std::nullopt;
}

DeviceNames list_input_devices() {
  AudioHost host;
  DeviceNames out;
  auto devices = host.input_devices(out.error);
  if (!out.error.empty()) return out;
  for (auto& d : devices) out.names.push_back(std::move(d.name));
  return out;
}

void run_audio_capture(std::shared_ptr<StopSignal> stop, std::optional<std::string> device_name,
                       std::shared_ptr<AudioBuffer> buffer, std::shared_ptr<std::atomic<float>> level) {
  AudioHost host;
  std::optional<AudioDevice> device;
  if (device_name) {
    std::string error;
    auto devices = host.input_devices(error);
    if (error.empty()) device = device_by_name(devices, *device_name);
  }
  // Reached with no device when none was named, when the listing failed or when no name matched;
  // all three fall back to the default without a log line.
  if (!device) device = host.default_input();
  if (!device) {
    stt_log("STT: no input device");
    return;
  }
  InputConfig config = host.default_config(*device);
  if (config.sample_rate == 0) {
    stt_log("STT: config error: the device reports no sample rate");
    return;
  }
  {
    std::lock_guard lock(buffer->mutex);
    buffer->sample_rate = config.sample_rate;
  }
  auto handler = block_handler(config.format, std::make_shared<BlockSink>(buffer, level, config.channels));
  if (!handler) {
    stt_log(std::string("STT: unsupported sample format ") + sample_format_name(config.format));
    return;
  }
  std::string error;
  auto stream = host.open(*device, config, std::move(*handler), error);
  if (!stream) {
    stt_log("STT: build stream error: " + error);
    return;
  }
  if (auto failed = stream->start(); !failed.empty()) {
    stt_log("STT: play error: " + failed);
    return;
  }
  bool reported = false;
  // A failure does not end the thread: it is logged once, and the loop goes on waiting until the
  // stop signal.
  while (!stop->wait_for(kHealthCheck)) {
    if (reported) continue;
    if (auto why = stream->failure()) {
      stt_log("STT stream error: " + *why);
      reported = true;
    }
  }
  // Blocks that came between the stop and the release set the level again: the meter of a
  // stopped recording reads 0.
  stream.reset();
  level->store(0.0f);
}

}  // namespace brivane
