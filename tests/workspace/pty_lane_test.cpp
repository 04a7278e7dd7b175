// Terminal calls have a lane of their own: a keystroke never waits behind a slow synchronous
// command, and each terminal's calls keep their order. Real dispatcher, real pseudo terminals.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "shell/dispatch.hpp"
#include "workspace/pty_support.hpp"

using namespace brivane;
using namespace brivane::testing;
using namespace std::chrono_literals;

namespace {

struct Answered {
  std::promise<std::pair<bool, std::string>> promise;
  std::future<std::pair<bool, std::string>> future = promise.get_future();
};

// Dispatches one call as the page would and returns where its answer will arrive.
std::shared_ptr<Answered> call(App& app, const std::string& name, const nlohmann::json& args,
                               ChannelPtr channel = nullptr) {
  auto answered = std::make_shared<Answered>();
  Invocation inv;
  inv.name = name;
  inv.payload = args.dump();
  inv.resolve_channel = [channel](std::uint64_t) { return channel; };
  inv.respond = [answered](bool ok, const std::string& json) { answered->promise.set_value({ok, json}); };
  dispatch(app, std::move(inv));
  return answered;
}

}  // namespace

TEST(TerminalLane, KeystrokesPassASlowCommandAndKeepTheirOrder) {
  InProcessApp core;
  App& app = core.app;
  // A synchronous command that does not end until the test lets it (a long search or git push).
  std::promise<void> release;
  auto held = release.get_future().share();
  app.commands().post([held] { held.wait(); });
  auto behind = call(app, "load_all_store", nlohmann::json::object());

  // Created, typed into and resized without waiting for any answer: each call of the terminal
  // follows the one before it.
  auto channel = std::make_shared<CollectingChannel>();
  std::vector<std::shared_ptr<Answered>> calls;
  calls.push_back(call(app, "create_pty",
                       {{"id", "t"}, {"rows", 24}, {"cols", 80}, {"shell", "/bin/sh"}, {"onData", {{"__channel", 1}}}},
                       channel));
  calls.push_back(call(app, "resize_pty", {{"id", "t"}, {"rows", 33}, {"cols", 101}}));
  calls.push_back(call(app, "write_pty", {{"id", "t"}, {"data", "echo \"si\"\"ze=$(stty size)\"\n"}}));
  for (auto& c : calls) {
    ASSERT_EQ(c->future.wait_for(5s), std::future_status::ready) << "a terminal call waited behind the command thread";
    auto [ok, json] = c->future.get();
    EXPECT_TRUE(ok) << json;
  }
  EXPECT_TRUE(channel->wait_for([](const std::string& s) { return s.find("size=33 101") != std::string::npos; }))
      << channel->bytes();
  EXPECT_EQ(behind->future.wait_for(0s), std::future_status::timeout) << "the slow command is still running";

  calls.push_back(call(app, "kill_pty", {{"id", "t"}}));
  calls.push_back(call(app, "write_pty", {{"id", "t"}, {"data", "x"}}));
  ASSERT_EQ(calls.back()->future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(calls.back()->future.get(), std::make_pair(false, std::string("\"PTY not found\""))) << "kill came first";

  release.set_value();
  ASSERT_EQ(behind->future.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(behind->future.get().first);
}
