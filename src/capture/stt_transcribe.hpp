#pragma once
// Turning a finished recording into text: resampling to 16 kHz, the temporary WAV file, the
// whisper program and its output, the Parakeet engine, and the stop task that joins them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capture/stt_state.hpp"

namespace brivane {

inline constexpr unsigned kTargetRate = 16000;

// Linear interpolation to 16000 Hz, no filtering; a copy when already at 16000 Hz.
std::vector<float> resample_to_16k(std::span<const float> samples, unsigned rate);
// The same, reading a recording in place.
std::vector<float> resample_to_16k(const SampleChunks& samples, unsigned rate);

// One sample of the WAV file: clamped to [-1, 1], times 32767, truncated toward zero.
std::int16_t wav_sample(float x);

// The temporary WAV file, created new and readable by its owner only: the temporary folder's
// "brivane_stt_<ms>.wav", taking the next millisecond while a name is taken.
struct TempWav {
  std::filesystem::path path;
  int fd = -1;
  std::string error;  // the system's text when no file could be made
};
TempWav create_temp_wav(std::uint64_t now_ms);
std::uint64_t now_millis();  // 0 before 1970

// Writes 16 kHz mono 16-bit PCM to the open descriptor and closes it. The writer's text on failure.
std::string write_wav_16k(int fd, std::span<const float> samples);

// The transcript in the whisper program's output: time stamps, log lines, and bracketed or
// parenthesised non-speech tags dropped, the remaining lines joined by one space.
std::string clean_whisper_output(std::string_view text);

// The transcript, or the rejection text.
struct Transcript {
  std::string text;
  std::optional<std::string> error;
};

// Runs the configured engine on the 16 kHz samples (the whisper program reads `wav`).
Transcript run_transcription(const SttConfig& config, std::span<const float> samples_16k, const std::filesystem::path& wav,
                             const std::optional<std::string>& whisper_program);

// The stop task: joins the capture, takes the samples, resamples, writes the WAV for the whisper
// program, transcribes and removes the WAV.
Transcript stop_and_transcribe(std::shared_ptr<AudioBuffer> buffer, SttConfig config, std::optional<std::thread> capture,
                               std::optional<std::string> whisper_program);

}  // namespace brivane
