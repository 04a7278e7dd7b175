#include "capture/parakeet_joint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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

// One pass over eight lanes in two vector registers: over 8,193 logits per frame the scan is a
// large share of a joint call, and the compiler does not vectorise an argmax by itself.
std::size_t logit_argmax(const float* p, std::size_t n) {
  float best[8];
  std::int32_t at[8];
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128 best_lo = _mm_set1_ps(-INFINITY), best_hi = best_lo;
  __m128i at_lo = _mm_setr_epi32(0, 1, 2, 3), at_hi = _mm_setr_epi32(4, 5, 6, 7);
  __m128i here_lo = at_lo, here_hi = at_hi;
  const __m128i step = _mm_set1_epi32(8);
  for (; i + 8 <= n; i += 8) {
    __m128 lo = _mm_loadu_ps(p + i), hi = _mm_loadu_ps(p + i + 4);
    __m128i gt_lo = _mm_castps_si128(_mm_cmpgt_ps(lo, best_lo));
    __m128i gt_hi = _mm_castps_si128(_mm_cmpgt_ps(hi, best_hi));
    best_lo = _mm_max_ps(lo, best_lo);  // the second operand when either is NaN
    best_hi = _mm_max_ps(hi, best_hi);
    at_lo = _mm_or_si128(_mm_and_si128(gt_lo, here_lo), _mm_andnot_si128(gt_lo, at_lo));
    at_hi = _mm_or_si128(_mm_and_si128(gt_hi, here_hi), _mm_andnot_si128(gt_hi, at_hi));
    here_lo = _mm_add_epi32(here_lo, step);
    here_hi = _mm_add_epi32(here_hi, step);
  }
  _mm_storeu_ps(best, best_lo);
  _mm_storeu_ps(best + 4, best_hi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), at_lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 4), at_hi);
#else
  for (int k = 0; k < 8; ++k) best[k] = -INFINITY, at[k] = k;
  for (; i + 8 <= n; i += 8)
    for (std::size_t k = 0; k < 8; ++k)
      if (p[i + k] > best[k]) best[k] = p[i + k], at[k] = static_cast<std::int32_t>(i + k);
#endif
  float top = -INFINITY;
  std::size_t index = 0;
  if (i > 0)
    for (int k = 0; k < 8; ++k) {
      auto lane = static_cast<std::size_t>(at[k]);
      if (best[k] > top || (best[k] == top && lane < index)) top = best[k], index = lane;
    }
  for (; i < n; ++i)
    if (p[i] > top) top = p[i], index = i;
  return index;
}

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
  // The input tensors wrap these buffers for the joint's whole life; each step only refills them.
  const std::int64_t frame_shape[] = {1, static_cast<std::int64_t>(width_), 1};
  const std::int64_t target_shape[] = {1, 1};
  const std::int64_t length_shape[] = {1};
  inputs_[0] = onnx::Value::tensor(frame_.data(), frame_.size(), frame_shape);
  inputs_[1] = onnx::Value::tensor(&target_, 1, target_shape);
  inputs_[2] = onnx::Value::tensor(&target_length_, 1, length_shape);
  inputs_[3] = onnx::Value::tensor(states_[0].data(), states_[0].size(), state_shape_[0]);
  inputs_[4] = onnx::Value::tensor(states_[1].data(), states_[1].size(), state_shape_[1]);
}

void ParakeetJoint::reset() {
  for (auto& s : states_) std::fill(s.begin(), s.end(), 0.0f);
  target_ = blank_;
}

JointChoice ParakeetJoint::step(const float* frame) {
  std::copy(frame, frame + width_, frame_.begin());
  const onnx::Value* inputs[5] = {&inputs_[0], &inputs_[1], &inputs_[2], &inputs_[3], &inputs_[4]};
  onnx::Value out[3];
  session_.run(kInputs, inputs, kOutputs, out);

  const std::size_t total = out[0].element_count();
  if (total <= static_cast<std::size_t>(vocab_size_))
    throw std::runtime_error("the joint answered " + std::to_string(total) + " logits for " +
                             std::to_string(vocab_size_) + " tokens");
  const float* logits = out[0].data<float>();
  const float* durations = logits + vocab_size_;
  JointChoice choice;
  choice.token = static_cast<int>(logit_argmax(logits, static_cast<std::size_t>(vocab_size_)));
  choice.duration = static_cast<int>(logit_argmax(durations, total - static_cast<std::size_t>(vocab_size_)));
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
