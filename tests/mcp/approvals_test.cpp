// The approval broker: one-time answers, time-outs and the request event.
#include <gtest/gtest.h>

#include <future>

#include "mcp/mcp_state.hpp"
#include "mcp_fixture.hpp"

using namespace brivane;
using namespace brivane::testing;

namespace {
// Waits for the next request event and takes its id. Without an event the id is empty and the
// caller's resolve check fails.
std::string approval_id(RecordingDesktop& desktop) {
  auto payload = desktop.wait_event("mcp-approval-requested");
  if (!payload) return {};
  return Json::parse(*payload)["id"].get<std::string>();
}
}  // namespace

TEST(Approvals, AnswersDecideOnceAndInOrder) {
  InProcessApp env;
  ApprovalBroker broker;
  // The request blocks until it is answered, so it runs on a thread of its own. A future from
  // std::async waits in its destructor, which means that leaving the test early still waits for
  // the request to end.
  auto approved = std::async(std::launch::async, [&] { return broker.request(*env.app, "Create Git commit", "repo: x"); });
  auto payload = env.desktop.wait_event("mcp-approval-requested");
  ASSERT_TRUE(payload);
  // Keys in declared order: id, title, detail.
  auto id = Json::parse(*payload)["id"].get<std::string>();
  EXPECT_EQ(*payload, R"({"id":")" + id + R"(","title":"Create Git commit","detail":"repo: x"})");
  EXPECT_EQ(id.rfind("approval-", 0), 0u);
  EXPECT_TRUE(broker.resolve(id, true));
  EXPECT_FALSE(broker.resolve(id, false));  // the first answer decided
  // No value means approved; a refusal or a time-out comes back as text.
  EXPECT_EQ(approved.get(), std::nullopt);
  EXPECT_EQ(broker.pending_count(), 0u);

  auto rejected = std::async(std::launch::async, [&] { return broker.request(*env.app, "Push", "origin"); });
  EXPECT_TRUE(broker.resolve(approval_id(env.desktop), false));
  EXPECT_EQ(rejected.get(), "The user rejected this action");
  EXPECT_FALSE(broker.resolve("approval-0-0", true));  // never made
}

TEST(Approvals, ManyWaitAtOnceEachUnderItsOwnId) {
  InProcessApp env;
  // Declared before the futures, so it outlives the threads that are waiting in it.
  ApprovalBroker broker;
  std::vector<std::future<std::optional<std::string>>> waits;
  for (int i = 0; i < 5; ++i)
    waits.push_back(std::async(std::launch::async, [&] { return broker.request(*env.app, "t", "d"); }));
  std::vector<std::string> ids;
  // The threads start in no fixed order, so an id cannot be matched to its future. The test
  // compares totals instead.
  for (int i = 0; i < 5; ++i) ids.push_back(approval_id(env.desktop));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  // Indexes 0, 2 and 4 are approved and 1 and 3 refused, which makes three futures without a text.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_TRUE(broker.resolve(ids[i], i % 2 == 0));
  int yes = 0;
  for (auto& w : waits) yes += w.get() ? 0 : 1;
  EXPECT_EQ(yes, 3);
}

TEST(Approvals, TimeOutRemovesTheRequest) {
  InProcessApp env;
  ApprovalBroker broker(std::chrono::milliseconds(200));
  // Taken before the request starts, so the measured time cannot fall short of the limit. There is
  // no upper bound, which a busy machine could exceed.
  auto start = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&] { return broker.request(*env.app, "Close terminal", "t1"); });
  auto id = approval_id(env.desktop);
  EXPECT_EQ(waiting.get(), "Approval timed out");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(broker.pending_count(), 0u);
  EXPECT_FALSE(broker.resolve(id, true));  // too late: changes nothing
}
