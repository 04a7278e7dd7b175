// The Parakeet engine on real ONNX Runtime, with tiny models written by make_parakeet_model.py:
// an energy-driven one (speech or silence) and a crafted one whose joint answers each frame's
// code, for the decoding rules.
#include "capture/parakeet_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "capture/parakeet_joint.hpp"
#include "platform/onnx_runtime.hpp"
#include "support/parakeet_model.hpp"
#include "support/temp_dir.hpp"

namespace brivane {
namespace {

namespace fs = std::filesystem;
using testing::make_parakeet_model;
using testing::TempDir;

constexpr std::size_t kFrame = 160;  // samples per encoder frame of the tiny models

class ParakeetEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir();
    energy_ = make_parakeet_model(root_->path(), "energy");
    crafted_ = make_parakeet_model(root_->path(), "crafted");
  }
  static void TearDownTestSuite() { delete root_; }

  static std::string load_error(const fs::path& folder) {
    try {
      ParakeetEngine::load(folder);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  static inline TempDir* root_ = nullptr;
  static inline fs::path energy_, crafted_;
};

// The crafted joint reads each frame's mean as 10 * token selector + duration index.
enum Sel { A = 10, B = 11, C = 12, Blank = 13, Count = 14, Previous = 15 };
float code(int sel, int duration) { return static_cast<float>(sel * 10 + duration); }

std::vector<float> frames(std::initializer_list<float> codes) {
  std::vector<float> samples;
  for (float c : codes) samples.insert(samples.end(), kFrame, c);
  return samples;
}

TEST_F(ParakeetEngineTest, VoicedClipGivesSpeechAndSilenceGivesNothing) {
  auto engine = ParakeetEngine::load(energy_);
  std::vector<float> clip(16000, 0.0f);
  // Two voiced bursts with a pause: one word, since the joint speaks only while its count is 0.
  for (std::size_t i = 3000; i < 12000; ++i)
    if (i < 6000 || i > 9000) clip[i] = 0.3f * std::sin(2 * M_PI * 220.0 * i / 16000.0);
  EXPECT_EQ(engine->transcribe(clip), "speech");
  EXPECT_EQ(engine->transcribe(std::vector<float>(16000, 0.0f)), "");
  EXPECT_EQ(engine->transcribe({}), "");
  // The engine keeps nothing between calls: a second clip decodes the same.
  EXPECT_EQ(engine->transcribe(clip), "speech");
}

TEST_F(ParakeetEngineTest, GreedyDecodingFollowsTokensDurationsAndStates) {
  auto engine = ParakeetEngine::load(crafted_);
  struct Case {
    const char* what;
    std::vector<float> samples;
    const char* text;
  };
  const Case cases[] = {
      {"a duration skips frames", frames({code(A, 2), code(B, 1), code(C, 1), code(Blank, 1)}), "ac"},
      {"each token by its duration", frames({code(A, 1), code(B, 1), code(C, 1)}), "a bc"},
      {"a blank of duration 0 still advances", frames({code(Blank, 0), code(A, 1)}), "a"},
      {"a token of duration 0 repeats, at most 10 times a frame",
       frames({code(A, 0), code(Blank, 1), code(B, 1)}), "a a a a a a a a a a b"},
      {"states carry through emitted tokens only, 10 a frame",
       frames({code(Count, 0), code(Blank, 1)}), "0123456789"},
      {"blank states are dropped", frames({code(A, 1), code(Blank, 1), code(Blank, 1), code(Count, 1)}), "a1"},
      {"the emitted token is fed back", frames({code(B, 1), code(Blank, 1), code(Previous, 1)}), "b b"},
      {"decoding starts from the blank", frames({code(Previous, 1), code(C, 1)}), "c"},
      {"a duration past the end stops", frames({code(A, 4), code(B, 1)}), "a"},
      {"a part frame at the end is not heard", [] {
         auto s = frames({code(A, 1)});
         s.insert(s.end(), kFrame - 1, code(B, 1));
         return s;
       }(), "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine->transcribe(c.samples), c.text) << c.what;
}

TEST_F(ParakeetEngineTest, LongAudioIsHeardInTwoMinutePassesJoinedByABlank) {
  auto engine = ParakeetEngine::load(crafted_);
  const std::size_t pass = kParakeetMaxPassSamples;
  ASSERT_EQ(pass % kFrame, 0u);
  // "c" continues a word: only the pass boundary puts a blank between the two.
  std::vector<float> samples(pass + 4 * kFrame, code(Blank, 1));
  std::fill_n(samples.begin(), kFrame, code(C, 1));
  std::fill_n(samples.begin() + pass, kFrame, code(C, 1));
  EXPECT_EQ(engine->transcribe(samples), "c c");
  // The second pass starts again from the blank and zero states.
  std::fill_n(samples.begin() + pass, kFrame, code(Previous, 1));
  std::fill_n(samples.begin() + pass + kFrame, kFrame, code(Count, 1));
  EXPECT_EQ(engine->transcribe(samples), "c 0");
  // A silent pass adds no blank.
  std::fill_n(samples.begin() + pass, 2 * kFrame, code(Blank, 1));
  EXPECT_EQ(engine->transcribe(samples), "c");
}

TEST_F(ParakeetEngineTest, LoadNamesWhatIsMissing) {
  struct Case {
    const char* file;     // removed, or replaced by a one-operator model
    bool remove;
    std::string message;
  };
  const Case cases[] = {
      {"vocab.txt", true, "vocab.txt not found in "},
      {"encoder-model.int8.onnx", true, "encoder-model.int8.onnx not found in "},
      {"nemo128.onnx", false, "nemo128.onnx has no input waveforms"},
      {"encoder-model.int8.onnx", false, "encoder-model.int8.onnx has no input audio_signal"},
      {"decoder_joint-model.int8.onnx", false, "decoder_joint-model.int8.onnx has no input encoder_outputs"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::copy(crafted_, dir.path(), fs::copy_options::recursive);
    if (c.remove)
      fs::remove(dir / c.file);
    else
      fs::copy_file(dir / "identity.onnx", dir / c.file, fs::copy_options::overwrite_existing);
    std::string error = load_error(dir.path());
    EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.file << ": " << error;
  }

  TempDir dir;
  fs::copy(crafted_, dir.path(), fs::copy_options::recursive);
  std::ofstream(dir / "vocab.txt") << "\xE2\x96\x81" "a 0\nb 1\n";
  EXPECT_EQ(load_error(dir.path()), "vocab.txt has no <blk>");
  std::ofstream(dir / "vocab.txt") << "a 0\nbroken\n";
  EXPECT_EQ(load_error(dir.path()), "vocab.txt: line 2 is not \"token id\"");
  EXPECT_EQ(load_error(dir / "nowhere"), "nemo128.onnx not found in " + (dir / "nowhere").string());
}

TEST(LogitArgmax, FindsTheFirstLargestInEveryLaneAndTheTail) {
  const float nan = std::nanf("");
  struct Case {
    std::vector<float> values;
    std::size_t index;
  };
  std::vector<Case> cases = {
      {{0.1f, 0.7f, 0.3f}, 1},                                     // shorter than the lanes
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 8},                            // the largest in the tail
      {{0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 5, 0}, 3},                // tie across lanes: the first
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 0, 0, 0, 5}, 11},  // tie within and after
      {std::vector<float>(40, 1.0f), 0},                           // all equal, past both widths
      {{nan, 1, nan, 2, nan, nan, nan, nan, nan, 0}, 3},           // NaN never wins
      {{-3, -1, -2, -7, -9, -4, -5, -6, -8, -1}, 1},               // all negative
      {{}, 0},
  };
  std::vector<float> big(8198);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = std::sin(static_cast<float>(i));
  big[5000] = 2;
  cases.push_back({big, 5000});
  for (const auto& c : cases) {
    EXPECT_EQ(logit_argmax(c.values.data(), c.values.size()), c.index) << c.values.size() << " values";
    EXPECT_EQ(logit_argmax_portable(c.values.data(), c.values.size()), c.index) << c.values.size() << " values";
  }
}

// Without the library beside the program, loading answers the loader's reason. Run in a fresh
// process, since a library once loaded stays loaded.
TEST(OnnxRuntimeLibrary, MissingLibraryFailsTheLoadWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir empty;
  EXPECT_EXIT(
      {
        try {
          onnx::ensure_loaded(empty.path());
        } catch (const std::runtime_error& e) {
          std::fprintf(stderr, "reason: %s\n", e.what());
          std::exit(0);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "reason: .*libonnxruntime\\.so\\.1: cannot open shared object file");
}

}  // namespace
}  // namespace brivane
