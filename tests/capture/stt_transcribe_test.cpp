// From samples to text: resampling, the WAV file, the whisper program's output and failures, and
// the stop task.
#include "capture/stt_transcribe.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include "stt_fake_whisper.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brivane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Output sample i is read at input position i * rate / 16000, between its two neighbours. The
// output length is the input length divided by that step, rounded up.
TEST(SttTranscribe, ResamplesByLinearInterpolation) {
  struct Case {
    unsigned rate;
    std::vector<float> in;
    std::vector<float> out;
  };
  // At 8000 Hz the step is 0.5, so the positions are 0, 0.5, 1 and 1.5, and the last one, past the
  // end, repeats the final sample. At 48000 Hz the step is 3: three samples give one, four give
  // two. 16000 Hz passes through unchanged and empty input stays empty.
  const Case cases[] = {
      {8000, {0, 1}, {0, 0.5f, 1, 1}},
      {48000, {0, 0.3f, 0.6f}, {0}},
      {48000, {0, 0.3f, 0.6f, 0.9f}, {0, 0.9f}},
      {16000, {0.1f, 0.2f}, {0.1f, 0.2f}},
      {32000, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(resample_to_16k(std::span<const float>(c.in), c.rate), c.out) << c.rate;
  // 441 / 2.75625 is exactly 160, while 1000 / 2.75625 is about 362.8 and rounds up to 363.
  EXPECT_EQ(resample_to_16k(std::vector<float>(441), 44100).size(), 160u);
  EXPECT_EQ(resample_to_16k(std::vector<float>(1000), 44100).size(), 363u);
  // 44.1 kHz: position 1 of the output lies 0.75625 of the way from x[2] to x[3].
  auto ramp = resample_to_16k(std::vector<float>{0, 1, 2, 3, 4}, 44100);
  // Each ramp value equals its index, so the interpolated value is the position itself.
  EXPECT_FLOAT_EQ(ramp[1], 2.75625f);
}

TEST(SttTranscribe, WavHoldsTruncated16BitSamples) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // Samples are clamped to -1..1, multiplied by 32767 and cut towards zero: 0.99999 gives 32766.67
  // and becomes 32766, -0.5 gives -16383.5 and becomes -16383. The lowest value is therefore
  // -32767, not -32768.
  const Case cases[] = {{1.5f, 32767}, {-1.5f, -32767}, {0.99999f, 32766}, {0, 0}, {-0.5f, -16383}, {0.25f, 8191}};
  std::vector<float> samples;
  for (const auto& c : cases) {
    EXPECT_EQ(wav_sample(c.in), c.out) << c.in;
    samples.push_back(c.in);
  }

  TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.path().string());
  auto temp = create_temp_wav(1000);
  ASSERT_GE(temp.fd, 0) << temp.error;
  ASSERT_EQ(write_wav_16k(temp.fd, samples), "");
  // libsndfile wants the format field to be zero when it opens a file for reading, hence the
  // braces.
  SF_INFO info{};
  SNDFILE* file = sf_open(temp.path.c_str(), SFM_READ, &info);
  ASSERT_TRUE(file);
  EXPECT_EQ(info.samplerate, 16000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // Room for one sample more than was written, so that a file that is too long shows in the count
  // read.
  std::vector<short> back(samples.size() + 1);
  EXPECT_EQ(sf_read_short(file, back.data(), static_cast<sf_count_t>(back.size())), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(back[i], cases[i].out) << i;
}

// The number in the name starts at the given millisecond and goes up until a name is free. 5000 is
// taken by a file and 5001 by a link, so 5002 is used.
TEST(SttTranscribe, TemporaryWavIsNewPrivateAndTakesTheNextFreeMillisecond) {
  TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.path().string());
  write_file(dir / "brivane_stt_5000.wav", "someone else's");
  // The link's target does not exist. A plain existence test would call the name free, and an
  // ordinary open for writing would create elsewhere.wav through it.
  fs::create_symlink(dir / "elsewhere.wav", dir / "brivane_stt_5001.wav");
  auto temp = create_temp_wav(5000);
  ASSERT_GE(temp.fd, 0) << temp.error;
  ::close(temp.fd);
  EXPECT_EQ(temp.path, dir / "brivane_stt_5002.wav");
  struct stat st{};
  ASSERT_EQ(::stat(temp.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(dir / "brivane_stt_5000.wav"), "someone else's");
  EXPECT_FALSE(fs::exists(dir / "elsewhere.wav"));

  // Covers the outer TMPDIR until the end of the test. A missing folder must end the search at
  // once, since no other number would help.
  ScopedEnv gone("TMPDIR", (dir / "missing").string());
  EXPECT_EQ(create_temp_wav(5000).error, "No such file or directory (os error 2)");
}

TEST(SttTranscribe, CleansWhisperOutputToItsWords) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A leading bracketed stamp is cut off first, then a line that is wholly in brackets or
  // parentheses is dropped: "[00:02] [inner]" leaves nothing, "[00:01] a [b]" leaves "a [b]". Log
  // prefixes are matched with their case, so "Info: kept" stays. What remains is trimmed and
  // joined with single spaces.
  const Case cases[] = {
      {"[00:00:00.000 --> 00:00:02.000]  Hello there\n[BLANK_AUDIO]\n", "Hello there"},
      {"(music)\n", ""},
      {"  one \r\n\r\ntwo\n", "one two"},
      {"whisper_init: x\nggml_metal: y\nWARNING: w\nERROR: e\nLOG: l\nINFO: i\nwords\n", "words"},
      {"[no closing bracket\n", "[no closing bracket"},
      {"[00:01]   \n[00:02] [inner]\n[00:03] (cough)\n", ""},
      {"[00:01] a [b]\nInfo: kept\n", "a [b] Info: kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_whisper_output(c.in), c.out) << c.in;
}

class SttWhisper : public ::testing::Test {
 protected:
  void SetUp() override {
    program = testing::write_fake_whisper(dir / "stt-bin");
    write_file(dir / "model.bin", "model");
    config.model_path = (dir / "model.bin").string();
  }

  // Sets what the script will print and its exit code, then runs it on a new WAV of 1600 samples,
  // a tenth of a second. All three files are rewritten each time, so nothing carries over from the
  // case before.
  Transcript run(const std::string& out, const std::string& err, int code) {
    write_file(dir / "stt-bin" / "stdout.txt", out);
    write_file(dir / "stt-bin" / "stderr.txt", err);
    write_file(dir / "stt-bin" / "code.txt", std::to_string(code));
    auto temp = create_temp_wav(now_millis());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(write_wav_16k(temp.fd, std::vector<float>(1600, 0.1f)), "");
    auto result = run_transcription(config, {}, temp.path, program.string());
    fs::remove(temp.path);
    return result;
  }

  TempDir dir;
  // Must follow dir, whose path it reads while the fixture is being built.
  ScopedEnv tmp{"TMPDIR", dir.path().string()};
  fs::path program;
  SttConfig config;
};

TEST_F(SttWhisper, AnswersFromItsOutputOrItsLastErrorLine) {
  struct Case {
    std::string out, err;
    int code;
    std::string text;
    std::optional<std::string> error;
  };
  // Words on standard output win. With none and exit code 0, standard error is cleaned and used,
  // so log lines alone give an empty text. On a failing exit the last line of standard error
  // becomes the error, even when it is blank, which leaves just "whisper: ". A failing exit with
  // nothing on standard error gives empty text and no error.
  const Case cases[] = {
      {"[00:00:00.000 --> 00:00:02.000]  Hello there\n[BLANK_AUDIO]\n", "whisper_init\n", 0, "Hello there", {}},
      {"", "whisper_init_from_file: loading\nggml_init: ok\n", 0, "", {}},
      {"", "whisper_init\nerror: failed to read the model\n", 1, "", "whisper: error: failed to read the model"},
      {"", "first\n   \n", 2, "", "whisper: "},
      {"", "", 1, "", {}},
      {"", "plain words on stderr\n", 0, "plain words on stderr", {}},
      {"(music)\n", "", 0, "", {}},
  };
  for (const auto& c : cases) {
    auto got = run(c.out, c.err, c.code);
    EXPECT_EQ(got.error, c.error) << c.err;
    EXPECT_EQ(got.text, c.text) << c.err;
  }
}

TEST_F(SttWhisper, ArgumentsFollowTheLanguageAndTheProgramRunsInItsFolder) {
  struct Case {
    std::string language, engine;
    std::string args_after_wav;
  };
  // "auto" and an empty language leave out -l. The comparison minds case, so "AUTO" is passed on
  // as a language. The engine name is matched the same way: "Parakeet" with a capital runs the
  // whisper program.
  const Case cases[] = {
      {"auto", "whisper", "--no-timestamps\n"},
      {"", "whisper", "--no-timestamps\n"},
      {"AUTO", "whisper", "-l\nAUTO\n--no-timestamps\n"},
      {"de", "Parakeet", "-l\nde\n--no-timestamps\n"},
  };
  for (const auto& c : cases) {
    config.language = c.language;
    config.engine_type = c.engine;
    ASSERT_FALSE(run("words", "", 0).error);
    auto args = read_file(dir / "stt-bin" / "args.txt");
    // Start and end are checked separately because the number in the WAV's name between them
    // changes with each run.
    EXPECT_TRUE(args.starts_with("-m\n" + config.model_path + "\n-f\n" + (dir / "brivane_stt_").string())) << args;
    EXPECT_TRUE(args.ends_with(".wav\n" + c.args_after_wav)) << args;
    EXPECT_EQ(read_file(dir / "stt-bin" / "cwd.txt"), (dir / "stt-bin").string() + "\n");
  }
}

TEST_F(SttWhisper, RejectsWhatCannotRun) {
  // No such file is created: every case must fail before the WAV is needed.
  auto wav = dir / "x.wav";
  struct Case {
    std::string engine, model, program;
    std::string error;
  };
  const std::string missing = (dir / "nope.bin").string();
  // The Parakeet cases pass an empty program path, since that engine does not need whisper-cli.
  // The third case has a valid model, so starting the program is what fails.
  const Case cases[] = {
      {"whisper", "", program.string(), "Whisper model not configured — open Settings."},
      {"whisper", missing, program.string(), "Model file not found: " + missing + " — open Settings to download it."},
      {"whisper", config.model_path, (dir / "gone" / "whisper-cli").string(),
       "Failed to run whisper-cli: No such file or directory (os error 2)"},
      {"parakeet", "", "", "Parakeet model not configured — open Settings."},
      {"parakeet", missing, "", "Parakeet model not found: " + missing + " — open Settings to download it."},
  };
  for (const auto& c : cases) {
    config.engine_type = c.engine;
    config.model_path = c.model;
    auto got = run_transcription(config, {}, wav, c.program);
    EXPECT_EQ(got.error.value_or("(no error)"), c.error);
  }
}

TEST_F(SttWhisper, StopTaskResamplesWritesTheWavAndRemovesIt) {
  auto buffer = std::make_shared<AudioBuffer>();
  // An empty buffer is answered first, without a capture thread to wait for.
  EXPECT_EQ(stop_and_transcribe(buffer, config, std::nullopt, program.string()).error, "No audio captured");

  buffer->sample_rate = 48000;
  std::vector<float> second(48000, 0.25f);
  buffer->samples.append(second.data(), second.size(), SIZE_MAX);
  write_file(dir / "stt-bin" / "stdout.txt", "[00:00.000 --> 00:01.000] Hello there\n");
  // A std::thread destroyed while still joinable ends the process, so the task has to join the one
  // it is given, even though this one has nothing to do.
  std::thread capture([] {});
  auto got = stop_and_transcribe(buffer, config, std::move(capture), program.string());
  ASSERT_FALSE(got.error) << *got.error;
  EXPECT_EQ(got.text, "Hello there");
  SF_INFO info{};
  // The script's own copy of the WAV, which outlasts the temporary file that the task removes.
  SNDFILE* file = sf_open((dir / "stt-bin" / "last.wav").c_str(), SFM_READ, &info);
  ASSERT_TRUE(file);
  // 48000 samples at 48 kHz are one second, so 16000 frames after resampling.
  EXPECT_EQ(info.frames, 16000);
  sf_close(file);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("brivane_stt_")) << entry.path();

  // The temporary folder is gone: the writer's text, and nothing runs.
  buffer->samples.append(second.data(), second.size(), SIZE_MAX);
  ScopedEnv gone("TMPDIR", (dir / "missing").string());
  EXPECT_EQ(stop_and_transcribe(buffer, config, std::nullopt, program.string()).error,
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace brivane
