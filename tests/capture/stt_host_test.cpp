// Dictation through the headless host: a recording from a file microphone comes back as text.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <thread>

#include "stt_fake_whisper.hpp"
#include "support/file_text.hpp"
#include "support/host_client.hpp"
#include "support/test_microphone.hpp"

namespace brivane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::HostProcess;
using testing::read_file;
using testing::TempDir;
using testing::TestMicrophone;
using testing::write_file;

// HOME and TMPDIR lead the host into folders of the test's own, so its audio settings, app data
// and temporary WAV files stay apart from the user's. Each test gets a fresh host process.
class SttHost : public ::testing::Test {
 protected:
  SttHost() : host({{"HOME", mic.home().string()}, {"TMPDIR", temp.path().string()}}) {
    write_file(temp / "model.bin", "model");
  }

  // A failed ASSERT in this helper leaves the helper alone, not the calling test, which would run
  // on with the engine unconfigured.
  void configure(const std::string& engine, const std::string& model) {
    ASSERT_TRUE(host.call("stt_configure", {{"config", {{"engine_type", engine}, {"model_path", model}}}}).ok);
  }

  double level_once_heard() {
    return TestMicrophone::level_once_heard([&] { return host.call("stt_audio_level").value.get<double>(); });
  }

  TestMicrophone mic;
  TempDir temp;
  // Declared last because its environment is built from mic and temp, which must exist by then. It
  // is also destroyed first, before the folders it uses.
  HostProcess host;
};

TEST_F(SttHost, RecordingComesBackAsTheWhisperProgramsText) {
  auto bin = host.app_data() / "stt-bin";
  testing::write_fake_whisper(bin);
  // The time stamp and the [BLANK_AUDIO] line must be gone from the answer, so the expected text
  // below shows that the output is cleaned on its way through the host.
  write_file(bin / "stdout.txt", "[00:00:00.000 --> 00:00:03.000]  Hello there, this is a test\n[BLANK_AUDIO]\n");
  configure("whisper", (temp / "model.bin").string());

  ASSERT_TRUE(host.call("stt_start").ok);
  EXPECT_EQ(host.call("stt_status").value, true);
  EXPECT_TRUE(host.call("stt_start").ok);  // a second start changes nothing
  EXPECT_GT(level_once_heard(), 0.0);
  std::this_thread::sleep_for(150ms);  // more than half a second of the unclocked microphone
  auto stopped = host.call("stt_stop", Json::object(), 60s);
  ASSERT_TRUE(stopped.ok) << stopped.error();
  EXPECT_EQ(stopped.value, "Hello there, this is a test");
  EXPECT_EQ(host.call("stt_status").value, false);
  EXPECT_EQ(host.call("stt_audio_level").value, 0.0);

  // The program read a 16 kHz WAV (its header checked there) of the microphone's speech, which
  // is gone again.
  auto args = read_file(bin / "args.txt");
  // The name ends in a number that differs from run to run, so the check stops at the prefix.
  // Finding it right after "-f" also shows that the file was made in TMPDIR.
  EXPECT_NE(args.find("-f\n" + (temp / "brivane_stt_").string()), std::string::npos) << args;
  // 44 bytes of header plus 16000 bytes of samples. At two bytes each those are 8000 samples, half
  // a second at 16 kHz.
  EXPECT_GT(fs::file_size(bin / "last.wav"), 44u + 2 * 16000u / 2);
  for (const auto& entry : fs::directory_iterator(temp.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("brivane_stt_")) << entry.path();

  auto again = host.call("stt_stop");
  EXPECT_EQ(again.error(), "Not recording");
}

// One host serves all the cases, so each start depends on the refused stop before it having ended
// the recording.
TEST_F(SttHost, StopWithoutWhatTheEngineNeedsIsRefusedAndLeavesTheStateIdle) {
  struct Case {
    std::string engine, model;
    std::string error;
  };
  // In the first case the model file exists but no program was put in stt-bin, so the program is
  // what is missing. The Parakeet cases cover an empty path and a path that leads nowhere.
  const Case cases[] = {
      {"whisper", (temp / "model.bin").string(),
       "Whisper binary not found. Open Settings and let it download automatically."},
      {"parakeet", "", "Parakeet model not configured — open Settings."},
      {"parakeet", (temp / "none").string(),
       "Parakeet model not found: " + (temp / "none").string() + " — open Settings to download it."},
  };
  for (const auto& c : cases) {
    configure(c.engine, c.model);
    ASSERT_TRUE(host.call("stt_start").ok);
    // Sound must have arrived before the stop. With an empty buffer the answer would be "No audio
    // captured" instead of the engine's complaint.
    ASSERT_GT(level_once_heard(), 0.0);
    auto stopped = host.call("stt_stop", Json::object(), 60s);
    EXPECT_EQ(stopped.error(), c.error);
    EXPECT_EQ(host.call("stt_status").value, false);
  }
}

TEST_F(SttHost, StatusCommandsReportWhatIsInPlace) {
  auto data = host.app_data();
  auto model_dir = (data / "stt-model" / "parakeet-tdt-0.6b-v3-int8").string();
  EXPECT_EQ(host.call("stt_check_parakeet").value, Json({{"ready", false}, {"model_dir", model_dir}}));
  // Asking about Parakeet names the folder without creating it. This has to be checked before
  // stt_default_model_dir below, which does create stt-model.
  EXPECT_FALSE(fs::exists(data / "stt-model"));
  EXPECT_EQ(host.call("stt_binary_status").value,
            Json({{"ready", false}, {"path", nullptr}, {"hint", "Click to download automatically"}}));
  EXPECT_EQ(host.call("stt_check_model", {{"modelPath", ""}}).value, Json({{"exists", false}, {"ready", false}}));
  EXPECT_EQ(host.call("stt_check_model", {{"modelPath", (temp / "nope").string()}}).value["ready"], false);
  EXPECT_EQ(host.call("stt_check_model", {{"modelPath", (temp / "model.bin").string()}}).value,
            Json({{"exists", true}, {"ready", true}}));

  EXPECT_EQ(host.call("stt_default_model_dir").value, (data / "stt-model").string());
  EXPECT_TRUE(fs::is_directory(data / "stt-model"));
  // An empty folder is enough for "ready": the check does not look for the model's files.
  fs::create_directories(model_dir);
  EXPECT_EQ(host.call("stt_check_parakeet").value["ready"], true);
  auto program = testing::write_fake_whisper(data / "stt-bin");
  EXPECT_EQ(host.call("stt_binary_status").value, Json({{"ready", true}, {"path", program.string()}, {"hint", ""}}));
}

TEST_F(SttHost, RecordingStopsAtTenMinutesWithOneLine) {
  // The file microphone delivers far faster than real time: ten minutes come within a second.
  configure("parakeet", "");
  ASSERT_TRUE(host.call("stt_start").ok);
  const std::string line = "STT: recording limit reached\n";
  host.wait_stderr([&](const std::string& text) { return text.find(line) != std::string::npos; }, 30s);
  std::this_thread::sleep_for(200ms);
  auto text = host.stderr_text();
  // The first and the last occurrence are the same one, so the line was written once. The pause
  // above gives a second line time to show up.
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;
  // The limit ends the capture but not the recording state. A stop is still accepted, and it gets
  // as far as the model check, so the samples were kept.
  EXPECT_EQ(host.call("stt_stop", Json::object(), 60s).error(), "Parakeet model not configured — open Settings.");
}

TEST_F(SttHost, ExitStopsARunningCapture) {
  ASSERT_TRUE(host.call("stt_start").ok);
  std::this_thread::sleep_for(50ms);
  int status = host.close_and_wait();
  // WIFEXITED rules out death by a signal, so a capture thread that crashed the host on its way
  // out would show here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SttHostNoMicrophone, FailedCaptureIsReportedOnStandardErrorAndAtTheStop) {
  TempDir home;
  // The default ALSA device reads its input from a file that does not exist, so the capture cannot
  // be opened. The fixture is not used because its microphone works.
  write_file(home / ".asoundrc",
             "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" infile \"" + (home / "missing.raw").string() +
                 "\" format \"raw\" }\n");
  HostProcess host({{"HOME", home.path().string()}});
  ASSERT_TRUE(host.call("stt_configure", {{"config", {{"engine_type", "parakeet"}}}}).ok);
  ASSERT_TRUE(host.call("stt_start").ok);
  auto err = host.wait_stderr([](const std::string& text) { return text.find("STT: ") != std::string::npos; });
  EXPECT_NE(err.find("STT: no input device\n"), std::string::npos) << err;
  // The start succeeds and the status stays true although the capture failed. The state changes at
  // the stop, which also reports the empty recording before it looks at the missing Parakeet
  // model.
  EXPECT_EQ(host.call("stt_status").value, true);
  EXPECT_EQ(host.call("stt_stop", Json::object(), 60s).error(), "No audio captured");
  EXPECT_EQ(host.call("stt_status").value, false);
}

}  // namespace
}  // namespace brivane
