// The session credential commands against a real Secret Service (a private gnome-keyring).
#include <gtest/gtest.h>

#include <fstream>

#include "auth/private_keyring.hpp"
#include "support/host_client.hpp"

using namespace brivane::testing;

namespace {

constexpr const char* kService = "net.brivane.desktop";
constexpr const char* kAccount = "better-auth-session";

bool tree_contains(const std::filesystem::path& root, const std::string& needle) {
  if (!std::filesystem::exists(root)) return false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

TEST(Credential, StoreReadReplaceDelete) {
  PrivateKeyring keyring;
  HostProcess host({{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}});

  auto none = host.call("get_auth_token");
  ASSERT_TRUE(none.ok) << none.error();
  EXPECT_TRUE(none.value.is_null()) << "nothing stored yet";

  // Stored exactly as given: the spaces around it stay.
  const std::string first = " tok-1.a/b+c= ";
  ASSERT_TRUE(host.call("set_auth_token", {{"token", first}}).ok);
  EXPECT_EQ(host.call("get_auth_token").value, first);
  EXPECT_EQ(keyring.count_items(kService, kAccount), 1);

  // A second token replaces the first: still one entry.
  const std::string second = "tok-2-\xc3\xa9\xf0\x9f\x94\x91";
  ASSERT_TRUE(host.call("set_auth_token", {{"token", second}}).ok);
  EXPECT_EQ(host.call("get_auth_token").value, second);
  EXPECT_EQ(keyring.count_items(kService, kAccount), 1);

  // Neither token reached a file of the data folder.
  EXPECT_FALSE(tree_contains(host.data_home(), "tok-1.a/b+c="));
  EXPECT_FALSE(tree_contains(host.data_home(), "tok-2-"));

  // Deleting twice succeeds twice; afterwards the read answers null.
  for (int i = 0; i < 2; ++i) {
    auto r = host.call("delete_auth_token");
    EXPECT_TRUE(r.ok) << r.error();
    EXPECT_TRUE(r.value.is_null());
  }
  EXPECT_TRUE(host.call("get_auth_token").value.is_null());
  EXPECT_EQ(keyring.count_items(kService, kAccount), 0);

  // The entry outlives the process that wrote it.
  ASSERT_TRUE(host.call("set_auth_token", {{"token", "kept"}}).ok);
  EXPECT_EQ(host.close_and_wait(), 0);
  HostProcess next({{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}});
  EXPECT_EQ(next.call("get_auth_token").value, "kept");
}

TEST(Credential, BlankAndOverlongTokensAreRefusedAndTheOldOneStays) {
  PrivateKeyring keyring;
  HostProcess host({{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}});
  ASSERT_TRUE(host.call("set_auth_token", {{"token", "previous"}}).ok);

  for (std::string blank : {"", " ", "\t\r\n ", "\xe3\x80\x80\xc2\xa0"}) {  // ideographic and no-break spaces
    auto r = host.call("set_auth_token", {{"token", blank}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "Refusing to store an empty session credential");
  }

  // 1280 UTF-16 code units fit (a character outside the BMP counts two); 1281 do not.
  std::string longest = std::string(1278, 'a') + "\xf0\x9f\x94\x91";
  ASSERT_TRUE(host.call("set_auth_token", {{"token", longest}}).ok);
  EXPECT_EQ(host.call("get_auth_token").value, longest);
  auto over = host.call("set_auth_token", {{"token", std::string(1279, 'b') + "\xf0\x9f\x94\x91"}});
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.error().rfind("Unable to save the session credential: ", 0), 0u) << over.error();
  EXPECT_EQ(host.call("get_auth_token").value, longest);

  // The argument's kind is checked before anything else.
  EXPECT_EQ(host.call("set_auth_token", Json::object()).error(),
            "invalid args `token` for command `set_auth_token`: command set_auth_token missing required key token");
  EXPECT_EQ(host.call("set_auth_token", {{"token", 7}}).error(),
            "invalid args `token` for command `set_auth_token`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(keyring.count_items(kService, kAccount), 1);
}

TEST(Credential, WithoutAReachableStoreEveryCommandSaysSoAndNothingFallsBackToAFile) {
  TempDir nowhere;
  // A bus address where nothing listens, and no X display to start a bus from.
  HostProcess host({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (nowhere / "no-bus").string()}, {"DISPLAY", ""}});
  const std::string prefix = "Unable to access the OS credential store: ";
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"get_auth_token", Json::object()},
           {"set_auth_token", {{"token", "secret-never-on-disk"}}},
           {"delete_auth_token", Json::object()}}) {
    auto r = host.call(cmd, args);
    EXPECT_FALSE(r.ok) << cmd;
    EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << cmd << ": " << r.error();
    EXPECT_GT(r.error().size(), prefix.size()) << "the reason follows";
    EXPECT_EQ(r.error().find("secret-never-on-disk"), std::string::npos);
  }
  EXPECT_FALSE(tree_contains(host.data_home(), "secret-never-on-disk"));
}
