// Dictation with the Parakeet engine through the headless host: the test microphone's recording
// comes back as text from the tiny energy-driven model, and a program without the ONNX Runtime
// library beside it starts and answers as always, failing only the transcription.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <thread>

#include "support/host_client.hpp"
#include "support/parakeet_model.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_microphone.hpp"

namespace brivane::testing {
namespace {

namespace fs = std::filesystem;

// Points the host at the model and records a moment of the test microphone; answers the stop.
Reply dictate(HostProcess& host, const fs::path& model) {
  Reply config = host.call("stt_get_config");
  EXPECT_TRUE(config.ok) << config.error();
  Json c = config.value;
  c["engine_type"] = "parakeet";
  c["model_path"] = model.string();
  Reply set = host.call("stt_configure", {{"config", c}});
  EXPECT_TRUE(set.ok) << set.error();
  Reply start = host.call("stt_start");
  EXPECT_TRUE(start.ok) << start.error();
  EXPECT_GT(TestMicrophone::level_once_heard([&] { return host.call("stt_audio_level").value.get<double>(); }), 0.0);
  std::this_thread::sleep_for(300ms);
  return host.call("stt_stop", Json::object(), 60s);
}

TEST(ParakeetHost, MicrophoneRecordingComesBackAsText) {
  TestMicrophone mic;
  TempDir dir;
  fs::path model = make_parakeet_model(dir.path(), "energy");
  HostProcess host({{"HOME", mic.home().string()}});
  Reply text = dictate(host, model);
  ASSERT_TRUE(text.ok) << text.error();
  EXPECT_EQ(text.value, "speech");
}

TEST(ParakeetHost, WithoutTheLibraryOnlyTheTranscriptionFails) {
  TestMicrophone mic;
  TempDir dir;
  fs::path model = make_parakeet_model(dir.path(), "energy");
  // A copy of the host with no lib/ folder beside it.
  fs::path lone = dir / "brivane-host";
  fs::copy_file(BRIVANE_HOST_PATH, lone);
  std::optional<HostProcess> started;
  {
    ScopedEnv host_path("BRIVANE_TEST_HOST", lone.string());
    started.emplace(std::map<std::string, std::string>{{"HOME", mic.home().string()}});
  }
  HostProcess& host = *started;

  Reply status = host.call("stt_status");
  EXPECT_TRUE(status.ok) << status.error();
  Reply text = dictate(host, model);
  ASSERT_FALSE(text.ok);
  EXPECT_EQ(text.error().rfind("Failed to load Parakeet model: ", 0), 0u) << text.error();
  EXPECT_NE(text.error().find("libonnxruntime.so.1"), std::string::npos) << text.error();
  // The state is idle again: a new recording can start.
  Reply again = host.call("stt_start");
  EXPECT_TRUE(again.ok) << again.error();
  host.call("stt_stop", Json::object(), 60s);
}

}  // namespace
}  // namespace brivane::testing
