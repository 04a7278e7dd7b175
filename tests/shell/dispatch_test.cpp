// Command dispatch through the headless host: names, argument kinds and their rejection texts.
#include <gtest/gtest.h>

#include "support/host_client.hpp"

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
