// The Parakeet engine's decoding loop: one joint call (tensors made, the run, argmax over 8,193
// token and 5 duration logits, releases) on a test model of the real tensor sizes and trivial
// compute, beside a bare run of a one-operator model in the same process (goal: at most 3x).
// Then the whole engine on a tiny model at 10 s and 150 s of audio (past the two-minute pass).
// With BRIVANE_PARAKEET_DIR naming a real model folder: its load time and real-time factor on
// 10 s and 150 s clips (README goal: 8x real time or more on a 4-core AVX2 laptop).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "capture/parakeet_engine.hpp"
#include "capture/parakeet_joint.hpp"
#include "platform/onnx_runtime.hpp"
#include "support/load_average.hpp"
#include "support/parakeet_model.hpp"
#include "support/temp_dir.hpp"

using namespace brivane;
using namespace brivane::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Mean time per call over `calls` calls, in microseconds of this thread's processor time (the
// machine is shared: time spent preempted would swamp a call of a few microseconds). Both models
// run with one intra-op thread, on the calling thread.
template <class F>
double cpu_us_per_call(int calls, F&& f) {
  double start = thread_cpu_seconds();
  for (int i = 0; i < calls; ++i) f();
  return (thread_cpu_seconds() - start) * 1e6 / calls;
}

// Voiced-like audio: a few harmonics of a wandering pitch under a syllable-rate envelope.
std::vector<float> voice_like(double seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  double phase = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    double t = i / 16000.0;
    double pitch = 140 + 30 * std::sin(2 * M_PI * 0.7 * t);
    phase += 2 * M_PI * pitch / 16000.0;
    double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(h * phase) / h;
    out[i] = static_cast<float>(0.2 * envelope * v) + noise(rng);
  }
  return out;
}

void engine_figures(const fs::path& folder, const char* label) {
  auto start = Clock::now();
  auto engine = ParakeetEngine::load(folder);
  double load = seconds_since(start);
  std::printf("  %s: load %.3f s\n", label, load);
  for (double seconds : {10.0, 150.0}) {
    auto clip = voice_like(seconds);
    start = Clock::now();
    std::string text = engine->transcribe(clip);
    double took = seconds_since(start);
    std::printf("  %s: %.0f s of audio in %.3f s: %.1fx real time (%zu characters)\n", label, seconds, took,
                seconds / took, text.size());
  }
}

}  // namespace

int main() {
  std::printf("Parakeet decoding loop\n  load average %s\n", load_average().c_str());
  onnx::ensure_loaded();
  TempDir root;
  fs::path bench = make_parakeet_model(root.path(), "bench");

  ParakeetJoint joint(bench / "decoder_joint-model.int8.onnx", 8193, 8192);
  std::vector<float> frame(joint.width(), 0.25f);
  int sink = 0;
  auto joint_call = [&] {
    JointChoice c = joint.step(frame.data());
    sink += c.token + c.duration;
  };

  auto identity = onnx::Session::open(bench / "identity.onnx", 1);
  float x = 1.0f;
  const std::int64_t shape[] = {1, 1};
  onnx::Value input = onnx::Value::tensor(&x, 1, shape);
  static constexpr const char* kIn[] = {"x"};
  static constexpr const char* kOut[] = {"y"};
  const onnx::Value* inputs[] = {&input};
  auto bare_run = [&] {
    onnx::Value out[1];
    identity.run(kIn, inputs, kOut, out);
  };

  for (int i = 0; i < 2000; ++i) joint_call(), bare_run();  // warm up both
  double joint_us = 0, bare_us = 0;
  // Interleaved rounds, so both see the same load.
  std::vector<double> joint_rounds, bare_rounds;
  for (int r = 0; r < 9; ++r) {
    joint_rounds.push_back(cpu_us_per_call(5000, joint_call));
    bare_rounds.push_back(cpu_us_per_call(5000, bare_run));
  }
  std::sort(joint_rounds.begin(), joint_rounds.end());
  std::sort(bare_rounds.begin(), bare_rounds.end());
  joint_us = joint_rounds[joint_rounds.size() / 2];
  bare_us = bare_rounds[bare_rounds.size() / 2];
  double ratio = joint_us / bare_us;
  std::printf("  median of 9 interleaved rounds of 5000 calls, processor time of the calling thread\n");
  std::printf("  joint call (width %zu, states 2x640 twice, 8193+5 logits): %.2f us\n", joint.width(), joint_us);
  std::printf("  bare run of one Identity operator: %.2f us\n", bare_us);
  std::printf("  ratio %.2fx (goal <= 3x): %s\n", ratio, ratio <= 3.0 ? "met" : "NOT met");
  if (sink == 42) std::printf(" ");

  engine_figures(make_parakeet_model(root.path(), "energy"), "tiny energy model");

  const char* real = std::getenv("BRIVANE_PARAKEET_DIR");
  if (!real || !*real) {
    std::printf("  real model: skipped (set BRIVANE_PARAKEET_DIR to a Parakeet model folder)\n");
    return 0;
  }
  engine_figures(real, "real model");
  return 0;
}
