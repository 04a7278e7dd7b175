#include "capture/parakeet_engine.hpp"

#include <stdexcept>

namespace brivane {

struct ParakeetEngine::Impl {};

ParakeetEngine::ParakeetEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ParakeetEngine::~ParakeetEngine() = default;

std::unique_ptr<ParakeetEngine> ParakeetEngine::load(const std::filesystem::path&) {
  throw std::runtime_error("ONNX Runtime is not available");
}

std::string ParakeetEngine::transcribe(std::span<const float>) {
  throw std::runtime_error("no model loaded");
}

}  // namespace brivane
