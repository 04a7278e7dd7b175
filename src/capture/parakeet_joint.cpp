#include "capture/parakeet_joint.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace brivane {
namespace {

constexpr const char* kInputs[] = {"encoder_outputs", "targets", "target_length", "input_states_1",
                                   "input_states_2"};
constexpr const char* kOutputs[] = {"outputs", "output_states_1", "output_states_2"};

std::size_t count_of(const std::vector<std::int64_t>& shape) {
  std::size_t n = 1;
  for (auto d : shape) n *= static_cast<std::size_t>(d);
  return n;
}

}  // namespace

ParakeetJoint::ParakeetJoint(const std::filesystem::path& model, int vocab_size, int blank)
    : session_(onnx::Session::open(model, 1)), vocab_size_(vocab_size), blank_(blank) {
  const std::string file = model.filename().string();
  for (const char* name : kInputs)
    if (!session_.has_input(name)) throw std::runtime_error(file + " has no input " + name);
  for (const char* name : kOutputs)
    if (!session_.has_output(name)) throw std::runtime_error(file + " has no output " + name);

  auto encoder = session_.input_info("encoder_outputs").shape;
  if (encoder.size() != 3 || encoder[1] <= 0)
    throw std::runtime_error(file + ": encoder_outputs has no fixed frame width");
  width_ = static_cast<std::size_t>(encoder[1]);
  for (int i = 0; i < 2; ++i) {
    auto shape = session_.input_info(kInputs[3 + i]).shape;
    for (auto& d : shape) d = d > 0 ? d : 1;  // the batch
    state_shape_[i] = shape;
    states_[i].assign(count_of(shape), 0.0f);
  }
  frame_.resize(width_);
  reset();
}

void ParakeetJoint::reset() {
  for (auto& s : states_) std::fill(s.begin(), s.end(), 0.0f);
  target_ = blank_;
}

JointChoice ParakeetJoint::step(const float* frame) {
  std::copy(frame, frame + width_, frame_.begin());
  static constexpr std::array<std::int64_t, 3> kFrameShape0{1, 0, 1};
  std::array<std::int64_t, 3> frame_shape = kFrameShape0;
  frame_shape[1] = static_cast<std::int64_t>(width_);
  static constexpr std::array<std::int64_t, 2> kTargetShape{1, 1};
  static constexpr std::array<std::int64_t, 1> kLengthShape{1};

  onnx::Value in[5] = {
      onnx::Value::tensor(frame_.data(), frame_.size(), frame_shape),
      onnx::Value::tensor(&target_, 1, kTargetShape),
      onnx::Value::tensor(&target_length_, 1, kLengthShape),
      onnx::Value::tensor(states_[0].data(), states_[0].size(), state_shape_[0]),
      onnx::Value::tensor(states_[1].data(), states_[1].size(), state_shape_[1]),
  };
  const onnx::Value* inputs[5] = {&in[0], &in[1], &in[2], &in[3], &in[4]};
  onnx::Value out[3];
  session_.run(kInputs, inputs, kOutputs, out);

  const std::size_t total = out[0].element_count();
  if (total <= static_cast<std::size_t>(vocab_size_))
    throw std::runtime_error("the joint answered " + std::to_string(total) + " logits for " +
                             std::to_string(vocab_size_) + " tokens");
  const float* logits = out[0].data<float>();
  const float* durations = logits + vocab_size_;
  JointChoice choice;
  choice.token = static_cast<int>(std::max_element(logits, durations) - logits);
  choice.duration = static_cast<int>(std::max_element(durations, logits + total) - durations);
  pending_[0] = std::move(out[1]);
  pending_[1] = std::move(out[2]);
  return choice;
}

void ParakeetJoint::accept(int token) {
  for (int i = 0; i < 2; ++i) {
    if (pending_[i].element_count() != states_[i].size())
      throw std::runtime_error("the joint answered states of another size");
    std::memcpy(states_[i].data(), pending_[i].data<float>(), states_[i].size() * sizeof(float));
  }
  target_ = token;
}

}  // namespace brivane
