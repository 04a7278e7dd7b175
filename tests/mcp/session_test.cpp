// Sessions of an in-process server with shortened times: idle ends, tool calls that wait for the
// user, reconnection with Last-Event-Id, keep-alive comments, stop, and the start at launch.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "mcp/catalogue.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/server.hpp"
#include "mcp_fixture.hpp"

using namespace brivane;
using namespace brivane::testing;

namespace {

// A tool that waits for the user's answer, as the risky actions do.
std::atomic<int> probe_answers{0};  // answers the probe has taken from the broker
ToolOutcome approval_probe(App& app, const Params&) {
  auto refused = app.state<ApprovalBroker>().request(app, "Probe", "waits for the user");
  ++probe_answers;
  if (refused) return tool_error(*refused);
  return json_tool_result(Json{{"approved", true}});
}
const bool probe_registered =
    (register_tool({"approval_probe", "Waits for the user's approval.", nullptr, approval_probe}), true);

}  // namespace

TEST(McpSessions, IdleSessionsEnd) {
  ServerOptions options;
  options.idle_timeout = std::chrono::milliseconds(1000);
  Server s(options);
  auto busy = s.initialize();
  auto idle = s.initialize();
  // Pings 100 ms apart keep one session alive well past the idle time (with room for a slow,
  // loaded machine), while the other one ends.
  auto until = std::chrono::steady_clock::now() + 1600ms;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(s.ping(busy), 200);
  }
  EXPECT_EQ(s.ping(idle), 404);
  EXPECT_EQ(s.handle.server->session_count(), 1u);
}

TEST(McpSessions, CallsWaitingForApprovalHoldNoOtherCall) {
  Server s;
  auto waiting_session = s.initialize();
  auto other_session = s.initialize();
  // More waiting calls than one session runs at once: the rest queue behind them.
  constexpr int kWaiting = 20;
  std::vector<std::unique_ptr<RawHttp>> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    waiting.push_back(std::make_unique<RawHttp>(s.handle.port));
    waiting.back()->send(http_request("POST", s.headers(waiting_session), Server::tool_call("approval_probe", i)));
  }
  std::vector<std::string> ids;
  for (int i = 0; i < 16; ++i) ids.push_back(s.next_approval());
  EXPECT_FALSE(s.env.desktop.wait_event("mcp-approval-requested", 300ms)) << "only 16 run at once";

  // Meanwhile the other session is answered at once, and so is the waiting session's ping.
  auto start = std::chrono::steady_clock::now();
  RawHttp other(s.handle.port);
  auto r = other.request(http_request("POST", s.headers(other_session), Server::tool_call("browser_manage")));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(stream_messages(r.body).at(0)["error"]["message"],
            "failed to deserialize parameters: missing field `action`");
  EXPECT_EQ(s.ping(waiting_session), 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  // Answering lets the queued calls run; every call gets its own result.
  for (auto& id : ids) EXPECT_TRUE(s.env.app->state<ApprovalBroker>().resolve(id, true));
  for (int i = 16; i < kWaiting; ++i) EXPECT_TRUE(s.env.app->state<ApprovalBroker>().resolve(s.next_approval(), false));
  int approved = 0, rejected = 0;
  for (int i = 0; i < kWaiting; ++i) {
    auto answer = stream_messages(waiting[i]->read_reply().body).at(0);
    EXPECT_EQ(answer["id"], i);
    auto text = answer["result"]["content"][0]["text"].get<std::string>();
    if (answer["result"]["isError"] == false && text == "{\n  \"approved\": true\n}") ++approved;
    if (answer["result"]["isError"] == true && text == "The user rejected this action") ++rejected;
  }
  EXPECT_EQ(approved, 16);
  EXPECT_EQ(rejected, kWaiting - 16);
}

TEST(McpSessions, BrokenStreamResumesWithLastEventId) {
  Server s;
  auto session = s.initialize();
  std::string head;
  {
    RawHttp post(s.handle.port);
    post.send(http_request("POST", s.headers(session), Server::tool_call("approval_probe", 42)));
    head = post.read_until("-0\ndata: \n\n");
    post.close();  // the client loses the stream before the answer
  }
  auto at = head.find("\nid: ");
  ASSERT_NE(at, std::string::npos) << head;
  auto event_id = head.substr(at + 5, head.find('\n', at + 1) - at - 5);
  EXPECT_NE(head.find("retry: 3000\n"), std::string::npos);
  ASSERT_TRUE(s.env.app->state<ApprovalBroker>().resolve(s.next_approval(), true));

  RawHttp get(s.handle.port);
  auto r = get.request(http_request("GET", {"Authorization: Bearer " + s.handle.token, "Host: localhost",
                                            "Accept: text/event-stream", "Mcp-Session-Id: " + session,
                                            "Last-Event-Id: " + event_id}));
  EXPECT_EQ(r.status, 200) << r.body;
  auto answers = stream_messages(r.body);  // read_reply returns once the resumed stream ended
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["id"], 42);
  EXPECT_EQ(answers[0]["result"]["isError"], false);
  // Once everything was delivered there is nothing to resume: a client that comes back (the SDK
  // client does after an error answer) is told so instead of getting an empty stream each time.
  auto done_id = event_id.substr(0, event_id.size() - 1) + "1";
  auto again = get.request(http_request("GET", {"Authorization: Bearer " + s.handle.token, "Host: localhost",
                                                "Accept: text/event-stream", "Mcp-Session-Id: " + session,
                                                "Last-Event-Id: " + done_id}));
  EXPECT_EQ(again.status, 405);
  // The connection serves further requests.
  EXPECT_EQ(get.request(http_request("POST", s.headers(session), R"({"jsonrpc":"2.0","id":1,"method":"ping"})")).status,
            200);
}

TEST(McpSessions, StandaloneStreamKeepsAliveAndStopEndsIt) {
  ServerOptions options;
  options.keep_alive = std::chrono::milliseconds(100);
  Server s(options);
  auto session = s.initialize();
  RawHttp get(s.handle.port);
  get.send(http_request("GET", {"Authorization: Bearer " + s.handle.token, "Host: localhost",
                                "Accept: text/event-stream", "Mcp-Session-Id: " + session}));
  auto seen = get.read_until(": keep-alive\n\n");
  EXPECT_NE(seen.find("200 OK"), std::string::npos);
  EXPECT_NE(seen.find("retry: 3000\n\n"), std::string::npos);
  EXPECT_NE(seen.find(": keep-alive\n\n"), std::string::npos);

  s.handle.server->stop();
  auto after = get.read_until("never sent");  // returns when the server closes the connection
  EXPECT_EQ(after.find("never sent"), std::string::npos);
  EXPECT_THROW(RawHttp{s.handle.port}, std::exception);
}

TEST(McpSessions, StopWhileACallWaitsDropsItsLateAnswer) {
  auto s = std::make_unique<Server>();
  auto session = s->initialize();
  RawHttp post(s->handle.port);
  post.send(http_request("POST", s->headers(session), Server::tool_call("approval_probe", 7)));
  auto head = post.read_until("-0\ndata: \n\n");
  auto approval = s->next_approval();
  ASSERT_FALSE(approval.empty());

  int before = probe_answers;
  s->handle.server->stop();
  auto all = post.read_until("never sent");  // the server closes the stream without an answer
  EXPECT_EQ(stream_messages(all.substr(head.size())).size(), 0u) << all;
  EXPECT_THROW(RawHttp{s->handle.port}, std::exception);
  // The stop withdrew the approval: the body ends without it, and an answer of the user after the
  // stop finds nothing to approve. The rest of the call - its answer, the next queued call - races
  // with the teardown of the server, the runtime and the App, and must touch none of them (checked
  // under the address and thread sanitizers).
  for (auto until = std::chrono::steady_clock::now() + 10s; probe_answers == before;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(s->env.app->state<ApprovalBroker>().resolve(approval, true));
  s.reset();
}

TEST(McpSessions, SetupStartsTheServerWhenTheSwitchSaysTrue) {
  InProcessApp env;
  std::filesystem::create_directories(env.app_data());
  auto& state = env.app->state<McpServerState>();
  std::ofstream(env.app_data() / "mcp-enabled.dat") << "True";
  EXPECT_EQ(setup_app(*env.app), std::nullopt);
  EXPECT_FALSE(state.handle);

  std::ofstream(env.app_data() / "mcp-enabled.dat") << " true\n";
  EXPECT_EQ(setup_app(*env.app), std::nullopt);
  ASSERT_TRUE(state.handle);
  RawHttp http(state.handle->port);
  EXPECT_EQ(http.request(http_request("GET", {"Host: localhost"})).status, 401);
  state.handle->server->stop();
}
