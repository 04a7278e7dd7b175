/*
 * Runs the decoder-and-joint model one encoder frame at a time and picks the best token and
 * duration from its logits with a vectorised argmax. The constructor wraps the member buffers in
 * tensors once, and step() refills the frame, runs the model and leaves the new states in
 * next_states_. accept() then copies them into the input states, so a step that is not accepted
 * leaves the history unchanged. Call reset() before each utterance, and accept() only after the
 * step that chose the token.
 */
#include "capture/parakeet_joint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <stdexcept>

namespace brivane {
namespace {

// The order is that of inputs_, and the constructor relies on the two states being entries 3 and
// 4.
constexpr const char* kInputs[] = {"encoder_outputs", "targets", "target_length", "input_states_1",
                                   "input_states_2"};
constexpr const char* kOutputs[] = {"outputs", "output_states_1", "output_states_2"};

// An empty shape counts as one element. Dimensions must not be negative; the constructor replaces
// those before it calls this.
std::size_t count_of(const std::vector<std::int64_t>& shape) {
  std::size_t n = 1;
  for (auto d : shape) n *= static_cast<std::size_t>(d);
  return n;
}

}  // namespace

namespace {

// The lanes' best values and where they are, reduced to the first index of the largest; then the
// values after the last whole block.
std::size_t finish_argmax(const float* p, std::size_t n, std::size_t i, const float* best,
                          const std::int32_t* at, int lanes) {
  float top = -INFINITY;
  std::size_t index = 0;
  // Without a whole block the lanes have seen no value, and the loop over the rest does all the
  // work.
  if (i > 0)
    for (int k = 0; k < lanes; ++k) {
      auto lane = static_cast<std::size_t>(at[k]);
      // Lanes are not visited in index order, so equal values need the index test. With sixteen
      // lanes and the maximum at 3 and 17, lane 1 offers 17 first, then lane 3 ties and wins with
      // 3.
      if (best[k] > top || (best[k] == top && lane < index)) top = best[k], index = lane;
    }
  // Strictly greater, so a tie keeps the earlier index and a NaN is passed over.
  for (; i < n; ++i)
    if (p[i] > top) top = p[i], index = i;
  return index;
}

#if defined(__x86_64__)
// Sixteen lanes in two AVX2 registers, for the processors that have them.
__attribute__((target("avx2"))) std::size_t argmax_avx2(const float* p, std::size_t n) {
  __m256 best_lo = _mm256_set1_ps(-INFINITY), best_hi = best_lo;
  // The indices of the block being read: 0 to 15, then 16 to 31, raised by 16 each round.
  __m256i here_lo = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i here_hi = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);
  __m256i at_lo = here_lo, at_hi = here_hi;
  const __m256i step = _mm256_set1_epi32(16);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256 lo = _mm256_loadu_ps(p + i), hi = _mm256_loadu_ps(p + i + 8);
    // An ordered, strict comparison: it is false for NaN, so NaN never replaces a best value, and
    // false for equal values, so each lane keeps its first maximum.
    __m256 gt_lo = _mm256_cmp_ps(lo, best_lo, _CMP_GT_OQ), gt_hi = _mm256_cmp_ps(hi, best_hi, _CMP_GT_OQ);
    best_lo = _mm256_blendv_ps(best_lo, lo, gt_lo);
    best_hi = _mm256_blendv_ps(best_hi, hi, gt_hi);
    // The blend works by bytes, but the mask is all ones or all zeros across a lane, so an index
    // moves whole.
    at_lo = _mm256_blendv_epi8(at_lo, here_lo, _mm256_castps_si256(gt_lo));
    at_hi = _mm256_blendv_epi8(at_hi, here_hi, _mm256_castps_si256(gt_hi));
    here_lo = _mm256_add_epi32(here_lo, step);
    here_hi = _mm256_add_epi32(here_hi, step);
  }
  // _mm256_store_ps and _mm256_store_si256 require this 32-byte alignment.
  alignas(32) float best[16];
  alignas(32) std::int32_t at[16];
  _mm256_store_ps(best, best_lo);
  _mm256_store_ps(best + 8, best_hi);
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), at_lo);
  _mm256_store_si256(reinterpret_cast<__m256i*>(at + 8), at_hi);
  return finish_argmax(p, n, i, best, at, 16);
}
#endif

// Eight lanes in two SSE2 registers (every x86-64 has them), or plain code elsewhere.
std::size_t argmax_portable(const float* p, std::size_t n) {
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
    // The operand order matters: swapped, a NaN in the input would become the best value and block
    // the lane's later comparisons.
    best_lo = _mm_max_ps(lo, best_lo);  // the second operand when either is NaN
    best_hi = _mm_max_ps(hi, best_hi);
    // SSE2 has no blend, so the mask picks the new index where it is set and the old one
    // elsewhere.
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
  return finish_argmax(p, n, i, best, at, 8);
}

}  // namespace

// The scan over 8,193 logits per frame is a large share of a joint call, and the compiler does
// not vectorise an argmax by itself.
std::size_t logit_argmax(const float* p, std::size_t n) {
#if defined(__x86_64__)
  // The processor is asked once. argmax_avx2 alone is compiled for AVX2 and may run only behind
  // this test.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return argmax_avx2(p, n);
#endif
  return argmax_portable(p, n);
}

std::size_t logit_argmax_portable(const float* p, std::size_t n) { return argmax_portable(p, n); }

ParakeetJoint::ParakeetJoint(const std::filesystem::path& model, int vocab_size, int blank)
    : session_(onnx::Session::open(model, 1)), vocab_size_(vocab_size), blank_(blank) {
  const std::string file = model.filename().string();
  for (const char* name : kInputs)
    if (!session_.has_input(name)) throw std::runtime_error(file + " has no input " + name);
  for (const char* name : kOutputs)
    if (!session_.has_output(name)) throw std::runtime_error(file + " has no output " + name);

  auto encoder = session_.input_info("encoder_outputs").shape;
  // A width that is not positive is not fixed by the model, and frame_ could not be sized from it.
  if (encoder.size() != 3 || encoder[1] <= 0)
    throw std::runtime_error(file + ": encoder_outputs has no fixed frame width");
  width_ = static_cast<std::size_t>(encoder[1]);
  for (int i = 0; i < 2; ++i) {
    auto shape = session_.input_info(kInputs[3 + i]).shape;
    // A state shape of [2, -1, 640] becomes [2, 1, 640], which is 1,280 floats.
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
  // From here on frame_ and states_ must not be resized or swapped: the tensors would go on
  // pointing at the old storage.
  inputs_[0] = onnx::Value::tensor(frame_.data(), frame_.size(), frame_shape);
  inputs_[1] = onnx::Value::tensor(&target_, 1, target_shape);
  inputs_[2] = onnx::Value::tensor(&target_length_, 1, length_shape);
  inputs_[3] = onnx::Value::tensor(states_[0].data(), states_[0].size(), state_shape_[0]);
  inputs_[4] = onnx::Value::tensor(states_[1].data(), states_[1].size(), state_shape_[1]);
}

void ParakeetJoint::reset() {
  // Filled in place, since the input tensors point into these vectors.
  for (auto& s : states_) std::fill(s.begin(), s.end(), 0.0f);
  target_ = blank_;
}

JointChoice ParakeetJoint::step(const float* frame) {
  std::copy(frame, frame + width_, frame_.begin());
  const onnx::Value* inputs[5] = {&inputs_[0], &inputs_[1], &inputs_[2], &inputs_[3], &inputs_[4]};
  // The first successful step therefore runs the model twice on the same inputs, here for the
  // shape and below for the result. If a check throws, outputs_[0] is still unset and the next
  // step tries again.
  if (!outputs_[0].handle()) {
    // The first call learns the logits' shape from the library's answer; from then on every call
    // writes into buffers of ours, with no allocation or release per frame.
    onnx::Value out[3];
    session_.run(kInputs, inputs, kOutputs, out);
    std::vector<std::int64_t> shape = out[0].shape();
    const std::size_t total = out[0].element_count();
    // At least one logit must follow the tokens, or there would be no duration to choose.
    if (total <= static_cast<std::size_t>(vocab_size_))
      throw std::runtime_error("the joint answered " + std::to_string(total) + " logits for " +
                               std::to_string(vocab_size_) + " tokens");
    // accept() copies these outputs over the input states, so the sizes have to agree.
    for (int i = 0; i < 2; ++i)
      if (out[1 + i].element_count() != states_[i].size())
        throw std::runtime_error("the joint answered states of another size");
    logits_.resize(total);
    outputs_[0] = onnx::Value::tensor(logits_.data(), total, shape);
    for (int i = 0; i < 2; ++i) {
      next_states_[i].resize(states_[i].size());
      outputs_[1 + i] = onnx::Value::tensor(next_states_[i].data(), next_states_[i].size(), state_shape_[i]);
    }
  }
  session_.run(kInputs, inputs, kOutputs, outputs_);

  const float* logits = logits_.data();
  const auto vocab = static_cast<std::size_t>(vocab_size_);
  JointChoice choice;
  choice.token = static_cast<int>(logit_argmax(logits, vocab));
  // The index counts from the first logit after the tokens: with 8,193 tokens, a maximum at logit
  // 8,195 is duration 2.
  choice.duration = static_cast<int>(logit_argmax(logits + vocab, logits_.size() - vocab));
  return choice;
}

void ParakeetJoint::accept(int token) {
  // Copied rather than swapped, because the input and output tensors are each tied to their own
  // vectors.
  for (int i = 0; i < 2; ++i) std::copy(next_states_[i].begin(), next_states_[i].end(), states_[i].begin());
  target_ = token;
}

}  // namespace brivane
