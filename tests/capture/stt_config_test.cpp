// The speech settings: the record's JSON rules, and the settings commands through the host.
#include "capture/stt_config.hpp"

#include <gtest/gtest.h>

#include "support/file_text.hpp"
#include "support/host_client.hpp"

namespace brivane {
namespace {

using Json = nlohmann::json;
using testing::HostProcess;
using testing::read_file;
using testing::write_file;

const std::string kDefaults =
    R"({"model_path":"","device_name":null,"mode":"toggle","shortcut_key":"CommandOrControl+Shift+Space","language":"auto","engine_type":"whisper"})";

TEST(SttConfig, ReadsObjectsAndArraysByTheRecordsRules) {
  struct Case {
    const char* text;
    const char* written;  // the record written back, or the error
    bool ok = true;
  };
  const Case cases[] = {
      {"{}", kDefaults.c_str()},
      {R"({"engine_type":"parakeet","model_path":"/m","extra":[1,{"x":1,"x":2}]})",
       R"({"model_path":"/m","device_name":null,"mode":"toggle","shortcut_key":"CommandOrControl+Shift+Space","language":"auto","engine_type":"parakeet"})"},
      {R"({"device_name":"USB","mode":"hold","language":"AUTO"})",
       R"({"model_path":"","device_name":"USB","mode":"hold","shortcut_key":"CommandOrControl+Shift+Space","language":"AUTO","engine_type":"whisper"})"},
      {R"(["/m", null, "ptt"])",
       R"({"model_path":"/m","device_name":null,"mode":"ptt","shortcut_key":"CommandOrControl+Shift+Space","language":"auto","engine_type":"whisper"})"},
      {R"({"device_name":null})", kDefaults.c_str()},
      {R"({"mode":null})", "invalid type: null, expected a string", false},
      {R"({"device_name":5})", "invalid type: integer `5`, expected a string", false},
      {R"({"mode":"a","mode":"b"})", "duplicate field `mode`", false},
      {R"(["", null, "", "", "", "", ""])", "invalid length 7, expected fewer elements in array", false},
      {"true", "invalid type: boolean `true`, expected struct SttConfig", false},
      {R"("x")", "invalid type: string \"x\", expected struct SttConfig", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_stt_config(c.text);
    if (c.ok) {
      ASSERT_FALSE(parsed.error) << c.text << ": " << *parsed.error;
      EXPECT_EQ(stt_config_text(parsed.config), c.written) << c.text;
    } else {
      EXPECT_EQ(parsed.error.value_or("(accepted)"), c.written) << c.text;
    }
  }
  EXPECT_TRUE(parse_stt_config("{").error);
}

TEST(SttConfig, CommandsReadTheFileOnRequestAndWriteItWhole) {
  HostProcess host;
  auto file = host.app_data() / "stt-config.json";

  // No file: the defaults, and the data folder made but no file.
  auto got = host.call("stt_get_config");
  ASSERT_TRUE(got.ok) << got.error();
  EXPECT_EQ(got.value, Json::parse(kDefaults));
  EXPECT_TRUE(std::filesystem::is_directory(host.app_data()));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(host.call("stt_status").value, false);
  EXPECT_EQ(host.call("stt_audio_level").value, 0.0);

  // A partial record is written with all six keys in order, without a line break.
  ASSERT_TRUE(host.call("stt_configure", {{"config", {{"device_name", nullptr}, {"mode", "hold"}}}}).ok);
  const std::string hold =
      R"({"model_path":"","device_name":null,"mode":"hold","shortcut_key":"CommandOrControl+Shift+Space","language":"auto","engine_type":"whisper"})";
  EXPECT_EQ(read_file(file), hold);

  // With the file gone, the state keeps the last settings.
  std::filesystem::remove(file);
  EXPECT_EQ(host.call("stt_get_config").value, Json::parse(hold));

  // A file with two keys answers them over the defaults.
  write_file(file, R"({"engine_type":"parakeet","model_path":"/models/p"})");
  auto two = host.call("stt_get_config").value;
  EXPECT_EQ(two["engine_type"], "parakeet");
  EXPECT_EQ(two["model_path"], "/models/p");
  EXPECT_EQ(two["mode"], "toggle");

  // A broken file answers the defaults and stays as it is.
  for (const char* broken : {"not json", R"({"mode":"a","mode":"b"})", R"({"mode":1})"}) {
    write_file(file, broken);
    EXPECT_EQ(host.call("stt_get_config").value, Json::parse(kDefaults)) << broken;
    EXPECT_EQ(read_file(file), broken);
  }

  // Bytes that are not text fail the read, and the state keeps what it had.
  write_file(file, "{\"mode\":\"\xff\"}");
  EXPECT_EQ(host.call("stt_get_config").error(), "stream did not contain valid UTF-8");

  // A config that does not fit is refused by the argument reader, and nothing is written.
  auto repeated = host.call_text("stt_configure", R"({"config":{"mode":"a","mode":"b"}})");
  EXPECT_FALSE(repeated.ok);
  EXPECT_NE(repeated.error().find("duplicate field `mode`"), std::string::npos) << repeated.error();
  auto mistyped = host.call("stt_configure", {{"config", {{"language", 3}}}});
  EXPECT_FALSE(mistyped.ok);
  EXPECT_NE(mistyped.error().find("invalid type: integer `3`, expected a string"), std::string::npos);
  EXPECT_EQ(read_file(file), "{\"mode\":\"\xff\"}");
}

}  // namespace
}  // namespace brivane
