/*
 * Turns 16 kHz mono samples into text with three ONNX models and a vocabulary from one folder.
 * load() checks the files, opens the models and finds the blank token; transcribe() then cuts the
 * audio into passes. Each pass runs through the preprocessor and the encoder, and decode() feeds
 * the encoder's frames to the joint and strings the chosen tokens together. The joint holds the
 * decoding state between steps, so two transcriptions on one engine must not overlap.
 */
#include "capture/parakeet_engine.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "capture/parakeet_joint.hpp"
#include "platform/onnx_runtime.hpp"

namespace brivane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPreprocessorFile = "nemo128.onnx";
constexpr const char* kEncoderFile = "encoder-model.int8.onnx";
constexpr const char* kJointFile = "decoder_joint-model.int8.onnx";
constexpr const char* kVocabFile = "vocab.txt";
constexpr const char* kBlankToken = "<blk>";
constexpr const char* kWordStart = "\xE2\x96\x81";  // U+2581, opens a word
constexpr int kMaxTokensPerFrame = 10;

fs::path model_file(const fs::path& folder, const char* name) {
  fs::path file = folder / name;
  std::error_code ec;
  // With the error_code overload, a path that cannot be examined also ends in this message instead
  // of a filesystem_error.
  if (!fs::is_regular_file(file, ec)) throw std::runtime_error(std::string(name) + " not found in " + folder.string());
  return file;
}

// Checks the names while loading, so an unsuitable model is refused before any audio is run
// through it.
void require(const onnx::Session& session, const char* file, std::initializer_list<const char*> inputs,
             std::initializer_list<const char*> outputs) {
  for (const char* name : inputs)
    if (!session.has_input(name)) throw std::runtime_error(std::string(file) + " has no input " + name);
  for (const char* name : outputs)
    if (!session.has_output(name)) throw std::runtime_error(std::string(file) + " has no output " + name);
}

// "token id" per line; the id is after the last blank.
std::vector<std::string> read_vocab(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::vector<std::string> tokens;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // The last blank splits the line, so a token may itself contain blanks: "a b 7" is token "a b"
    // with id 7.
    auto space = line.rfind(' ');
    std::size_t id = 0;
    try {
      if (space == std::string::npos) throw std::invalid_argument("");
      std::size_t used = 0;
      id = std::stoul(line.substr(space + 1), &used);
      // The number must reach the end of the line, so "x 12y" is refused: 2 characters used of 3.
      // The cap on the id bounds the resize below.
      if (used != line.size() - space - 1 || id > 1'000'000) throw std::invalid_argument("");
    } catch (const std::exception&) {
      throw std::runtime_error(kVocabFile + std::string(": line ") + std::to_string(number) + " is not \"token id\"");
    }
    // Ids may come in any order. A gap stays an empty string, which decodes to no text, and a
    // repeated id keeps its last line.
    if (tokens.size() <= id) tokens.resize(id + 1);
    tokens[id] = line.substr(0, space);
  }
  if (tokens.empty()) throw std::runtime_error(std::string(kVocabFile) + " is empty");
  return tokens;
}

std::string trim(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

// The joint is optional because it needs the vocabulary size and the blank's id, known only once
// the vocabulary is read. It is built in place, as it cannot be moved.
struct ParakeetEngine::Impl {
  onnx::Session preprocessor;
  onnx::Session encoder;
  std::optional<ParakeetJoint> joint;
  std::vector<std::string> vocab;
  int blank = -1;

  std::string transcribe_pass(std::span<const float> samples);
  std::string decode(const float* encoded, std::size_t width, std::size_t stride, std::size_t frames);
};

ParakeetEngine::ParakeetEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
ParakeetEngine::~ParakeetEngine() = default;

std::unique_ptr<ParakeetEngine> ParakeetEngine::load(const fs::path& folder) {
  // Check the folder before the library, so a missing file reads as such on any machine.
  fs::path preprocessor = model_file(folder, kPreprocessorFile);
  fs::path encoder = model_file(folder, kEncoderFile);
  fs::path joint = model_file(folder, kJointFile);
  fs::path vocab = model_file(folder, kVocabFile);

  onnx::ensure_loaded();
  auto impl = std::make_unique<Impl>();
  impl->preprocessor = onnx::Session::open(preprocessor);
  impl->encoder = onnx::Session::open(encoder);
  impl->vocab = read_vocab(vocab);
  require(impl->preprocessor, kPreprocessorFile, {"waveforms", "waveforms_lens"}, {"features", "features_lens"});
  require(impl->encoder, kEncoderFile, {"audio_signal", "length"}, {"outputs", "encoded_lengths"});
  auto blank = std::find(impl->vocab.begin(), impl->vocab.end(), kBlankToken);
  if (blank == impl->vocab.end()) throw std::runtime_error(std::string(kVocabFile) + " has no " + kBlankToken);
  impl->blank = static_cast<int>(blank - impl->vocab.begin());
  // Turns the three-byte word mark into a blank once, at load, so decode() can join tokens by
  // plain appending: mark + "the" becomes " the". The leading blank this leaves on a pass is
  // trimmed in transcribe().
  for (auto& token : impl->vocab) {
    for (auto at = token.find(kWordStart); at != std::string::npos; at = token.find(kWordStart, at + 1))
      token.replace(at, 3, " ");
  }
  impl->joint.emplace(joint, static_cast<int>(impl->vocab.size()), impl->blank);
  return std::unique_ptr<ParakeetEngine>(new ParakeetEngine(std::move(impl)));
}

std::string ParakeetEngine::transcribe(std::span<const float> samples_16k) {
  std::string text;
  // Five minutes are 4,800,000 samples and make passes of 1,920,000, 1,920,000 and 960,000. Empty
  // input runs no model and returns an empty text.
  for (std::size_t at = 0; at < samples_16k.size(); at += kParakeetMaxPassSamples) {
    auto pass = samples_16k.subspan(at, std::min(kParakeetMaxPassSamples, samples_16k.size() - at));
    std::string pass_text = trim(impl_->transcribe_pass(pass));
    // A pass without text is skipped, so it adds no second blank between its neighbours.
    if (pass_text.empty()) continue;
    if (!text.empty()) text += ' ';
    text += pass_text;
  }
  return text;
}

std::string ParakeetEngine::Impl::transcribe_pass(std::span<const float> samples) {
  std::array<std::int64_t, 2> wave_shape{1, static_cast<std::int64_t>(samples.size())};
  std::array<std::int64_t, 1> one{1};
  // The length tensor points at this local, so it has to outlive the preprocessor's run.
  std::int64_t wave_length = static_cast<std::int64_t>(samples.size());
  // The library reads inputs only; the tensor type wants a mutable pointer.
  onnx::Value wave = onnx::Value::tensor(const_cast<float*>(samples.data()), samples.size(), wave_shape);
  onnx::Value wave_len = onnx::Value::tensor(&wave_length, 1, one);

  static constexpr const char* kPreIn[] = {"waveforms", "waveforms_lens"};
  static constexpr const char* kPreOut[] = {"features", "features_lens"};
  const onnx::Value* pre_in[] = {&wave, &wave_len};
  onnx::Value features[2];
  preprocessor.run(kPreIn, pre_in, kPreOut, features);

  static constexpr const char* kEncIn[] = {"audio_signal", "length"};
  static constexpr const char* kEncOut[] = {"outputs", "encoded_lengths"};
  const onnx::Value* enc_in[] = {&features[0], &features[1]};
  onnx::Value encoded[2];
  encoder.run(kEncIn, enc_in, kEncOut, encoded);

  // The shape is [batch, width, frames]. decode() indexes with the joint's width, so another width
  // would make it read the wrong values or past the end.
  auto shape = encoded[0].shape();
  if (shape.size() != 3 || shape[1] != static_cast<std::int64_t>(joint->width()))
    throw std::runtime_error("the encoder answered frames of another width than the joint takes");
  std::size_t stride = static_cast<std::size_t>(std::max<std::int64_t>(shape[2], 0));
  // The encoder's length output says how many frames count, and the clamps keep it between 0 and
  // the frames present. With a stride of 130 and a length of 125, decode() visits 125 frames but
  // still steps 130 values between dimensions.
  std::int64_t length = encoded[1].element_count() ? encoded[1].data<std::int64_t>()[0] : 0;
  std::size_t frames = std::min(stride, static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
  return decode(encoded[0].data<float>(), joint->width(), stride, frames);
}

// Greedy decoding of a token-and-duration transducer over encoder output laid out [width][stride].
std::string ParakeetEngine::Impl::decode(const float* encoded, std::size_t width, std::size_t stride,
                                         std::size_t frames) {
  // Each pass starts without history; the tokens of the previous pass do not influence it.
  joint->reset();
  std::vector<float> frame(width);
  std::string text;
  std::size_t t = 0;
  int emitted = 0;
  while (t < frames) {
    // The values of one frame lie `stride` apart, so they are gathered into a contiguous buffer:
    // for width 3, stride 5 and t = 2 they are elements 2, 7 and 12.
    for (std::size_t d = 0; d < width; ++d) frame[d] = encoded[d * stride + t];
    JointChoice choice = joint->step(frame.data());
    // A blank adds no text and is not accepted, so the next step still sees the last real token
    // and its states.
    if (choice.token != blank) {
      joint->accept(choice.token);
      text += vocab[static_cast<std::size_t>(choice.token)];
      ++emitted;
    }
    // The duration is the number of frames to advance: 3 at t = 10 leads to 13. A token with
    // duration 0 stays on the frame, so the same frame can yield another token. Stepping past
    // `frames` just ends the loop.
    if (choice.duration > 0) {
      t += static_cast<std::size_t>(choice.duration);
      emitted = 0;
    } else if (choice.token == blank || emitted == kMaxTokensPerFrame) {
      // Guarantees progress. A blank with duration 0 leaves the joint's inputs as they were and
      // would repeat forever, and a run of tokens with duration 0 is cut after kMaxTokensPerFrame.
      ++t;
      emitted = 0;
    }
  }
  return text;
}

}  // namespace brivane
