#pragma once
// The local speech-recognition engine: a Parakeet TDT model folder (int8 variant) run on ONNX
// Runtime. Loaded for one transcription and released after it.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace brivane {

// The encoder hears at most two minutes at a time; longer audio is transcribed in passes whose
// texts are joined by a blank.
inline constexpr std::size_t kParakeetMaxPassSamples = 16000 * 120;

class ParakeetEngine {
 public:
  // Loads the model folder (int8 files). Throws std::runtime_error with the engine's text.
  static std::unique_ptr<ParakeetEngine> load(const std::filesystem::path& folder);
  // 16 kHz mono samples; throws std::runtime_error with the engine's text.
  std::string transcribe(std::span<const float> samples_16k);
  ~ParakeetEngine();

  struct Impl;

 private:
  explicit ParakeetEngine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brivane
