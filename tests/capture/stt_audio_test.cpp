// Microphone capture: block conversions, level and down-mix, the recording limit, the device
// choice, and real recordings from ALSA file microphones through the audio library.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "capture/audio_capture.hpp"
#include "capture/stt_transcribe.hpp"
#include "support/scoped_env.hpp"
#include "support/test_microphone.hpp"

namespace brivane {
namespace {

using testing::TestMicrophone;

std::vector<float> take(AudioBuffer& buffer) {
  std::lock_guard lock(buffer.mutex);
  return resample_to_16k(buffer.samples, 16000);  // at 16 kHz: a plain copy
}

TEST(SttAudio, BlocksBecomeMonoFloatsWithTheirLevel) {
  struct Case {
    SampleFormat format;
    std::size_t channels;
    std::vector<std::uint8_t> bytes;
    std::vector<float> mono;
    float level;
  };
  auto bytes_of = [](const auto& values) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(values.data());
    return std::vector<std::uint8_t>(p, p + values.size() * sizeof(values[0]));
  };
  const Case cases[] = {
      {SampleFormat::I16, 2, bytes_of(std::vector<std::int16_t>{1000, 3000, -2000, 0}), {0.06103515625f, -0.030517578125f},
       0.0570932f},
      {SampleFormat::U16, 1, bytes_of(std::vector<std::uint16_t>{0, 32768, 65535}), {-0.5f, 0.0f, 0.4999847f}, 0.4082421f},
      // A shorter last frame is still divided by the full channel count.
      {SampleFormat::F32, 3, bytes_of(std::vector<float>{0.3f, 0.3f, 0.3f, 0.6f}), {0.3f, 0.2f}, 0.3968627f},
  };
  for (const auto& c : cases) {
    auto buffer = std::make_shared<AudioBuffer>();
    auto level = std::make_shared<std::atomic<float>>(0.0f);
    auto handler = block_handler(c.format, std::make_shared<BlockSink>(buffer, level, c.channels));
    ASSERT_TRUE(handler);
    std::size_t bytes_per_sample = c.format == SampleFormat::F32 ? 4 : 2;
    (*handler)(c.bytes.data(), c.bytes.size() / bytes_per_sample, false);
    auto mono = take(*buffer);
    ASSERT_EQ(mono.size(), c.mono.size()) << sample_format_name(c.format);
    for (std::size_t i = 0; i < mono.size(); ++i) EXPECT_NEAR(mono[i], c.mono[i], 1e-6) << sample_format_name(c.format);
    EXPECT_NEAR(level->load(), c.level, 1e-6) << sample_format_name(c.format);
  }
  EXPECT_FALSE(block_handler(SampleFormat::I32, nullptr));
}

TEST(SttAudio, RecordingStopsGrowingAtItsLimitAndKeepsEverySampleBeforeIt) {
  SampleChunks chunks;
  std::vector<float> in(3 * SampleChunks::kChunk + 17);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
  std::size_t done = 0;
  for (std::size_t step : {std::size_t{5}, SampleChunks::kChunk, SampleChunks::kChunk - 5, in.size()})
    done += chunks.append(in.data() + done, std::min(step, in.size() - done), SIZE_MAX);
  EXPECT_EQ(chunks.size(), in.size());
  EXPECT_EQ(resample_to_16k(chunks, 16000), in);
  // Read in place across chunk boundaries, the recording resamples as one array would.
  EXPECT_EQ(resample_to_16k(chunks, 44100), resample_to_16k(std::span<const float>(in), 44100));

  // At one sample a second the limit is 600 samples: the rest of the blocks are dropped.
  auto buffer = std::make_shared<AudioBuffer>();
  buffer->sample_rate = 1;
  BlockSink sink(buffer, std::make_shared<std::atomic<float>>(0.0f), 1);
  std::vector<std::int16_t> block(250, 16384);
  for (int i = 0; i < 4; ++i) sink.take(block.data(), block.size());
  EXPECT_TRUE(buffer->limit_reached);
  auto kept = take(*buffer);
  ASSERT_EQ(kept.size(), 600u);
  EXPECT_EQ(kept.back(), 0.5f);
}

TEST(SttAudio, DeviceNameSelectsTheFirstDeviceHoldingItCaseSensitively) {
  std::vector<AudioDevice> devices = {{0, "USB Mic Pro", 2, 48000}, {1, "USB Mic", 1, 44100}, {2, "Webcam", 2, 16000}};
  struct Case {
    const char* name;
    int index;  // -1: none
  };
  const Case cases[] = {{"USB Mic", 0}, {"usb mic", -1}, {"Webcam", 2}, {"", 0}, {"Nothing", -1}};
  for (const auto& c : cases) {
    auto found = device_by_name(devices, c.name);
    EXPECT_EQ(found ? found->index : -1, c.index) << c.name;
  }
}

// Where the recording walks through `expected` in order, skipping stretches of it: how much it
// matched and where its first skip came. Nothing when a recorded sample fits nowhere ahead.
struct Walk {
  std::size_t matched = 0;
  std::size_t first_gap = SIZE_MAX;
};
std::optional<Walk> in_order_with_gaps(const std::vector<float>& recorded, const std::vector<float>& expected) {
  constexpr std::size_t kRun = 16;
  Walk walk;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < recorded.size() && pos < expected.size();) {
    if (recorded[i] == expected[pos]) {
      ++i, ++pos, ++walk.matched;
      continue;
    }
    if (walk.first_gap == SIZE_MAX) walk.first_gap = i;
    std::size_t run = std::min(kRun, recorded.size() - i);
    auto next = pos + 1;
    while (next + run <= expected.size() &&
           !std::equal(recorded.begin() + i, recorded.begin() + i + run, expected.begin() + next))
      ++next;
    if (next + run > expected.size()) return std::nullopt;
    pos = next;
  }
  return walk;
}

class SttMicrophone : public ::testing::Test {
 protected:

  // A short recording from the named device (the default when none).
  std::shared_ptr<AudioBuffer> record(std::optional<std::string> device_name) {
    auto buffer = std::make_shared<AudioBuffer>();
    auto stop = std::make_shared<StopSignal>();
    auto level = std::make_shared<std::atomic<float>>(0.0f);
    std::thread capture(run_audio_capture, stop, std::move(device_name), buffer, level);
    TestMicrophone::level_once_heard([&] { return level->load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    stop->fire();
    capture.join();
    return buffer;
  }

  TestMicrophone mic;
  testing::ScopedEnv home{"HOME", mic.home().string()};
};

TEST_F(SttMicrophone, ListsInputDevicesOnly) {
  auto devices = list_input_devices();
  ASSERT_EQ(devices.error, "");
  auto has = [&](const std::string& name) {
    return std::find(devices.names.begin(), devices.names.end(), name) != devices.names.end();
  };
  EXPECT_TRUE(has("testmic48"));
  EXPECT_TRUE(has("testmic16"));
  EXPECT_FALSE(has("testspeaker"));
}

TEST_F(SttMicrophone, RecordsTheDevicesSamplesExactly) {
  struct Case {
    std::optional<std::string> device_name;
    unsigned rate;
  };
  // By name, a part of a name, the default, and names that match nothing (letter case counts).
  const Case cases[] = {{std::nullopt, 48000}, {"testmic16", 16000}, {"mic16", 16000}, {"TESTMIC16", 48000},
                        {"speaker", 48000}, {"testmic", 48000}};
  for (const auto& c : cases) {
    auto buffer = record(c.device_name);
    auto samples = take(*buffer);
    EXPECT_EQ(buffer->sample_rate, c.rate) << c.device_name.value_or("(default)");
    // Each of the file's frames comes back as the mean of its channels, in order. The file device
    // is unclocked and runs ahead of the reader: whole stretches of it may be left out (overruns).
    auto file = TestMicrophone::samples(c.rate == 48000 ? mic.raw48() : mic.raw16());
    std::size_t channels = c.rate == 48000 ? 2 : 1;
    std::size_t frames = file.size() / channels;
    std::vector<float> expected(frames);
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0;
      for (std::size_t ch = 0; ch < channels; ++ch) sum += sample_from_i16(file[f * channels + ch]);
      expected[f] = sum / static_cast<float>(channels);
    }
    auto gaps = in_order_with_gaps(samples, expected);
    ASSERT_TRUE(gaps) << c.device_name.value_or("(default)") << ": a sample that is not the file's";
    EXPECT_GE(gaps->first_gap, std::min<std::size_t>(1024, frames)) << c.device_name.value_or("(default)");
    EXPECT_GE(gaps->matched, frames / 4) << c.device_name.value_or("(default)");
  }
}

}  // namespace
}  // namespace brivane
