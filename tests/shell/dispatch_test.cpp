// Command dispatch through the headless host: names, argument kinds and their rejection texts.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "shell/app.hpp"
#include "shell/dispatch.hpp"
#include "support/host_client.hpp"
#include "support/quiet_desktop.hpp"

using namespace brivane::testing;

TEST(Dispatch, UnknownNamesAreNotFound) {
  HostProcess host;
  for (std::string name : {"no_such_command", "Save_store", "SAVE_STORE", ""}) {
    auto r = host.call(name, {{"key", "a"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
}

TEST(Dispatch, ArgumentErrorsNameTheFirstBadKey) {
  HostProcess host;
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  std::vector<Case> cases = {
      {"save_store", Json::object(), "invalid args `key` for command `save_store`: command save_store missing required key key"},
      // both bad: the first one in reading order is reported
      {"save_store", {{"key", 5}, {"value", 6}}, "invalid args `key` for command `save_store`: invalid type: integer `5`, expected a string"},
      {"save_store", {{"key", "k"}}, "invalid args `value` for command `save_store`: command save_store missing required key value"},
      {"save_store", {{"key", nullptr}, {"value", "v"}}, "invalid args `key` for command `save_store`: invalid type: null, expected a string"},
      {"load_app_data", {{"key", true}}, "invalid args `key` for command `load_app_data`: invalid type: boolean `true`, expected a string"},
      {"load_app_data", {{"key", Json::array()}}, "invalid args `key` for command `load_app_data`: invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = host.call(c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  // Nothing was written by any rejected call.
  EXPECT_FALSE(std::filesystem::exists(host.app_data()));
}

TEST(Dispatch, ExtraMembersAreIgnoredAndCallsAnswerInOrder) {
  HostProcess host;
  std::vector<int> ids;
  for (int i = 0; i < 50; ++i)
    ids.push_back(host.send("save_store", {{"key", "brivane-k"}, {"value", std::to_string(i)}, {"extra", i}}));
  for (int id : ids) EXPECT_TRUE(host.wait_reply(id).ok);
  auto all = host.call("load_all_store");
  ASSERT_TRUE(all.ok);
  EXPECT_EQ(all.value, Json::array({Json::array({"brivane-k", "49"})}));
}

// An error text that holds bytes that are not UTF-8 (the board parser quotes the lone first byte
// of "é") is answered with U+FFFD in their place, and the host lives on.
TEST(Dispatch, AnswersWithInvalidUtf8AreSentReplaced) {
  HostProcess host;
  auto r = host.call("save_kanban_board", {{"spaceId", "s"}, {"value", "\xc3\xa9"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error().rfind("Invalid kanban JSON: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("\xef\xbf\xbd"), std::string::npos) << r.error();
  EXPECT_TRUE(host.call("load_all_store").ok) << "the host ended";
}

namespace {

// Dispatches one call in this process with a raw argument text, the way the page's bridge
// delivers it, and waits for the answer.
std::pair<bool, std::string> dispatch_raw(brivane::App& app, const std::string& name, const std::string& payload) {
  std::promise<std::pair<bool, std::string>> answer;
  brivane::Invocation inv;
  inv.name = name;
  inv.payload = payload;
  inv.respond = [&answer](bool ok, const std::string& json) { answer.set_value({ok, Json::parse(json).dump()}); };
  brivane::dispatch(app, std::move(inv));
  return answer.get_future().get();
}

}  // namespace

// A payload that is not a JSON object says so under the first key; it is not read as empty.
TEST(Dispatch, ArgumentsThatAreNotAnObjectSayWhatIsWrong) {
  TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  QuietDesktop desktop;
  brivane::App app(desktop);
  const std::string prefix = "invalid args `key` for command `save_store`: ";
  struct Case {
    std::string payload, reason;
  };
  std::vector<Case> cases = {
      {R"({"key":"k","value":"a\ud800b"})", "the arguments are not valid JSON: parse error at line 1, column 28: syntax error while parsing value - invalid string: surrogate"},
      {R"({"key":"k",)", "the arguments are not valid JSON: parse error at line 1, column 12: syntax error while parsing object key"},
      {"", "the arguments are not valid JSON: "},
      {R"(["k","v"])", "invalid type: sequence, expected a map of arguments"},
      {"7", "invalid type: integer `7`, expected a map of arguments"},
  };
  for (const auto& c : cases) {
    auto [ok, text] = dispatch_raw(app, "save_store", c.payload);
    EXPECT_FALSE(ok) << c.payload;
    auto error = Json::parse(text).get<std::string>();
    EXPECT_EQ(error.rfind(prefix + c.reason, 0), 0u) << c.payload << " -> " << error;
    EXPECT_EQ(error.find("missing required key"), std::string::npos) << error;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "com.orlo.brivane-desktop" / "store"));
  // A command without arguments still ignores its payload.
  EXPECT_TRUE(dispatch_raw(app, "load_all_store", "not json").first);
}

// A file's text is answered as it is to a caller that takes plain strings (the page's bridge), and
// as a JSON string to one that does not; a failed read is a JSON error text either way.
TEST(Dispatch, PlainStringAnswersReachTheCallerUnencoded) {
  TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  QuietDesktop desktop;
  brivane::App app(desktop);
  const std::string text = std::string("a\0b \"q\" \\ \xc3\xa9\r\n", 14);
  const auto file = dir.path() / "t.txt";
  std::ofstream(file, std::ios::binary) << text;

  struct Got {
    bool plain = false, ok = false;
    std::string text;
  };
  auto call = [&app](const std::string& path, bool takes_plain) {
    std::promise<Got> got;
    brivane::Invocation inv;
    inv.name = "read_file";
    inv.payload = Json{{"path", path}}.dump();
    inv.respond = [&got](bool ok, const std::string& json) { got.set_value({false, ok, json}); };
    if (takes_plain) inv.respond_string = [&got](std::string s) { got.set_value({true, true, std::move(s)}); };
    brivane::dispatch(app, std::move(inv));
    return got.get_future().get();
  };

  auto plain = call(file.string(), true);
  EXPECT_TRUE(plain.plain && plain.ok);
  EXPECT_EQ(plain.text, text);
  auto json = call(file.string(), false);
  EXPECT_TRUE(!json.plain && json.ok);
  EXPECT_EQ(Json::parse(json.text).get<std::string>(), text);
  for (bool takes_plain : {true, false}) {
    auto missing = call((dir.path() / "none.txt").string(), takes_plain);
    EXPECT_TRUE(!missing.plain && !missing.ok);
    EXPECT_EQ(Json::parse(missing.text).get<std::string>(), "No such file or directory (os error 2)");
  }
}
