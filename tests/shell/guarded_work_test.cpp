// Work that throws ends only itself: the command thread, the async runtime, its blocking pool and
// the MCP tool workers log the failure and go on with the next job.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>

#include "mcp/tool_pool.hpp"
#include "shell/app.hpp"
#include "support/quiet_desktop.hpp"

TEST(GuardedWork, AThrowingJobEndsOnlyItself) {
  brivane::testing::QuietDesktop desktop;
  brivane::App app(desktop);
  using Post = std::function<void(std::function<void()>)>;
  std::vector<std::pair<const char*, Post>> lanes = {
      {"command thread", [&](std::function<void()> f) { app.commands().post(std::move(f)); }},
      {"async task", [&](std::function<void()> f) { app.runtime().spawn(std::move(f)); }},
      {"blocking task", [&](std::function<void()> f) { app.runtime().spawn_blocking(std::move(f)); }},
      {"tool worker", [&](std::function<void()> f) { brivane::tool_pool().post(std::move(f)); }},
  };
  for (auto& [name, post] : lanes) {
    // More throwing jobs than the runtime has workers, so a worker that died would show.
    for (int i = 0; i < 32; ++i) post([] { throw std::runtime_error("boom"); });
    post([] { throw 42; });
    std::promise<void> ran;
    post([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
  }
}
