#pragma once
// One step of Parakeet's decoder and joint network: the prediction network's states and the last
// emitted token go in with one encoder frame; out come the most likely token and duration.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/onnx_runtime.hpp"

namespace brivane {

struct JointChoice {
  int token = 0;     // argmax of the first `vocab_size` logits
  int duration = 0;  // argmax over the duration logits after them
};

// Index of the largest of `n` values, the first one on a tie; NaN never wins (0 when nothing does).
std::size_t logit_argmax(const float* p, std::size_t n);
// The same without the AVX2 path, for tests on processors that take it.
std::size_t logit_argmax_portable(const float* p, std::size_t n);

// Not movable: its input tensors point into its own buffers.
class ParakeetJoint {
 public:
  // Opens "decoder_joint-model.int8.onnx" (or `model`), checks its inputs and outputs by name and
  // reads the frame width and state sizes from it. Throws std::runtime_error naming what is missing.
  ParakeetJoint(const std::filesystem::path& model, int vocab_size, int blank);

  ParakeetJoint(const ParakeetJoint&) = delete;
  ParakeetJoint& operator=(const ParakeetJoint&) = delete;

  std::size_t width() const { return width_; }

  // Back to the start of an utterance: the blank as last token, states zero.
  void reset();
  // One joint call on `width()` floats of an encoder frame.
  JointChoice step(const float* frame);
  // Keeps the states of the last step and makes `token` the last emitted one.
  void accept(int token);

 private:
  onnx::Session session_;
  int vocab_size_;
  int blank_;
  std::size_t width_ = 0;
  std::vector<std::int64_t> state_shape_[2];
  std::vector<float> states_[2];
  std::vector<float> frame_;
  std::int32_t target_ = 0;
  std::int32_t target_length_ = 1;
  std::vector<float> logits_;
  std::vector<float> next_states_[2];
  onnx::Value inputs_[5];
  onnx::Value outputs_[3];
};

}  // namespace brivane
