// Calls per second of a read-only agent tool (browser_manage, action "status": three store files
// read per call) over MCP on loopback: one session, and eight sessions at once, against this
// program's server and against a minimal server written with the official TypeScript SDK
// (bench/mcp_sdk_server.mjs), with the same client. Then the eight-session rate again while
// eight calls of another session wait for the user's approval.
//
// Environment: BENCH_CALLS (calls per session and round, default 3000).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mcp/catalogue.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/server.hpp"
#include "platform/desktop.hpp"
#include "shell/app.hpp"
#include "shell/startup.hpp"
#include "support/temp_dir.hpp"

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace brivane;

namespace {

// Keeps the approval requests the server emits; nothing else is shown anywhere.
class BenchDesktop : public Desktop {
 public:
  // Collects the id of each approval request under the mutex and wakes main, which waits until
  // enough have arrived. Other events are dropped before the lock is taken.
  void emit_event(const std::string& name, const std::string& payload) override {
    if (name != "mcp-approval-requested") return;
    std::lock_guard lock(mutex);
    approvals.push_back(Json::parse(payload)["id"].get<std::string>());
    changed.notify_all();
  }
  std::optional<std::string> eval_script(const std::string&, const std::string&) override { return "none"; }
  std::vector<std::string> webview_labels() override { return {}; }
  void show_main_window() override {}
  std::optional<std::string> open_url(const std::string&) override { return "none"; }

  // Guards `approvals` while the server may still be adding to it; `changed` is notified after
  // each addition.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> approvals;
};

// Holds its call open until the broker has a decision. A value from request is the refusal text
// and becomes a tool error; no value means approved, and main later looks for the word "approved"
// in the answer.
ToolOutcome approval_probe(App& app, const Params&) {
  if (auto refused = app.state<ApprovalBroker>().request(app, "Probe", "bench")) return tool_error(*refused);
  return json_tool_result(Json{{"approved", true}});
}

// One MCP session over one keep-alive connection.
class ClientSession {
 public:
  // Connects and does the MCP handshake, so a constructed object is ready for tool calls. session_
  // is still empty during initialize, which makes post leave out the session headers; the
  // notification after it already carries them.
  ClientSession(unsigned short port, std::string token) : socket_(io_), token_(std::move(token)) {
    socket_.connect({net::ip::make_address("127.0.0.1"), port});
    // Turns off Nagle's algorithm, so small requests are not held back and the delay does not
    // distort the rate.
    socket_.set_option(tcp::no_delay(true));
    auto init = post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                     R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    // A missing header reads as an empty string, which the next line turns into an exception.
    session_ = std::string(init["mcp-session-id"]);
    if (session_.empty()) throw std::runtime_error("no session id");
    post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

  // Another connection of an existing session.
  ClientSession(unsigned short port, std::string token, std::string session)
      : socket_(io_), token_(std::move(token)), session_(std::move(session)) {
    // No handshake here: the session id comes from a session that has already been initialized.
    socket_.connect({net::ip::make_address("127.0.0.1"), port});
  }

  // Sends one request and blocks until its response has been read. Network errors are thrown.
  // buffer_ is a member because a read may take in bytes beyond the current response, and the next
  // read on this connection needs them.
  http::response<http::string_body> post(const std::string& body) {
    http::request<http::string_body> req{http::verb::post, "/mcp", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, "Bearer " + token_);
    req.set(http::field::accept, "application/json, text/event-stream");
    req.set(http::field::content_type, "application/json");
    if (!session_.empty()) {
      req.set("mcp-session-id", session_);
      req.set("mcp-protocol-version", "2025-11-25");
    }
    req.body() = body;
    req.prepare_payload();
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    http::read(socket_, buffer_, parser);
    return parser.release();
  }

  // Writes a call without waiting for the answer, which stays due on this connection. Take it with
  // read_body before any post, or post would return this call's answer as its own.
  void send_only(const std::string& body) {
    http::request<http::string_body> req{http::verb::post, "/mcp", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, "Bearer " + token_);
    req.set(http::field::accept, "application/json, text/event-stream");
    req.set(http::field::content_type, "application/json");
    req.set("mcp-session-id", session_);
    req.body() = body;
    req.prepare_payload();
    http::write(socket_, req);
  }

  std::string read_body() {
    http::response_parser<http::string_body> parser;
    http::read(socket_, buffer_, parser);
    return parser.release().body();
  }

  // Checks each answer, so that quick failures do not count as throughput. A failed tool call can
  // still come with HTTP 200, hence the look at isError; spaceId is searched without quotes, so it
  // also matches inside escaped JSON text.
  void call_status(int id) {
    auto r = post(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                  R"(,"method":"tools/call","params":{"name":"browser_manage","arguments":{"action":"status"}}})");
    const auto& b = r.body();
    if (r.result_int() != 200 || b.find("spaceId") == std::string::npos || b.find("\"isError\":true") != std::string::npos)
      throw std::runtime_error("unexpected answer: " + b);
  }

  const std::string& id() const { return session_; }

 private:
  // Must stay declared before socket_, which is constructed from it and has to be destroyed first.
  net::io_context io_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::string token_;
  std::string session_;
};

// Calls per second over `sessions` sessions, each making `calls` calls in its own thread.
double rate(unsigned short port, const std::string& token, int sessions, int calls) {
  // Held by pointer because a session cannot be moved, and each thread keeps the address of its
  // own.
  std::vector<std::unique_ptr<ClientSession>> clients;
  for (int i = 0; i < sessions; ++i) clients.push_back(std::make_unique<ClientSession>(port, token));
  for (auto& c : clients)
    for (int i = 0; i < 50; ++i) c->call_status(i);  // warm up
  // Start gate: each thread reports in and spins until `go`, so creating the threads is not part
  // of the measured time.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  for (auto& c : clients)
    threads.emplace_back([&, client = c.get()] {
      ++ready;
      while (!go) std::this_thread::yield();
      // An exception leaving a thread would end the process, so it is noted in `failed` and thrown
      // again by the caller after all joins.
      try {
        for (int i = 0; i < calls; ++i) client->call_status(1000 + i);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "call failed: %s\n", e.what());
        failed = true;
      }
    });
  while (ready < sessions) std::this_thread::yield();
  // The clock runs until the slowest session is done. Eight sessions of 1,500 calls in 2 s give
  // 12,000 / 2 = 6,000 calls per second.
  auto start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) throw std::runtime_error("calls failed");
  return sessions * calls / seconds;
}

struct NodeServer {
  pid_t pid = -1;
  int to_child = -1;
  unsigned short port = 0;
};

// Starts the Node server with pipes as its stdin and stdout and returns once it has announced its
// port. Throws if the first line is anything else.
NodeServer start_sdk_server(const std::string& app_data) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  NodeServer s;
  // Both paths are built before the fork, so the child allocates nothing between fork and exec;
  // that matters when the process already has threads.
  std::string script = std::string(BRIVANE_SOURCE_DIR) + "/bench/mcp_sdk_server.mjs";
  std::string ui = std::string(BRIVANE_SOURCE_DIR) + "/ui";
  s.pid = ::fork();
  if (s.pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execlp("node", "node", script.c_str(), ui.c_str(), app_data.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The write end stays open for the server's lifetime; main closes it when the measuring is over.
  s.to_child = in[1];
  // Read byte by byte up to the newline. If node cannot be started the child exits, the pipe
  // reaches its end and the line stays empty, which is reported as a failed start. "PORT 40123"
  // gives 40123.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the SDK server did not start: " + line);
  s.port = static_cast<unsigned short>(std::stoi(line.substr(5)));
  return s;
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  // Eight-session rounds use half of this per session: the default makes 3,000 calls with one
  // session and 8 * 1,500 = 12,000 with eight.
  int calls = std::getenv("BENCH_CALLS") ? std::atoi(std::getenv("BENCH_CALLS")) : 3000;
  brivane::testing::TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  // Both servers work on this one folder: ours through XDG_DATA_HOME, set above before the App
  // exists, the SDK server through its argument.
  auto app_data = dir.path() / "com.orlo.brivane-desktop";
  std::filesystem::create_directories(app_data / "store");
  std::ofstream(app_data / "store" / "brivane-spaces.json")
      << R"([{"id":"s1","name":"One","hue":145,"pinned":true,"workdir":"/tmp"}])";
  std::ofstream(app_data / "store" / "brivane-active-space.json") << R"("s1")";
  std::ofstream(app_data / "store" / "brivane-browser-s1.json") << R"("https://example.com/")";

  // Registered before the server starts, so the tool is there when the waiting calls name it.
  register_tool({"approval_probe", "Waits for the user's approval.", nullptr, approval_probe});
  BenchDesktop desktop;
  App app(desktop);
  register_managed_states(app);
  auto started = start_mcp_server(app);
  if (!started.handle) {
    std::fprintf(stderr, "start failed: %s\n", started.error.c_str());
    return 1;
  }
  auto ours = *started.handle;
  auto sdk = start_sdk_server(app_data.string());

  std::printf("MCP tools/call browser_manage status, loopback, %d calls per session\n", calls);
  // The rounds run one after another, so the two servers are never under load at the same time.
  double our1 = rate(ours.port, ours.token, 1, calls);
  double our8 = rate(ours.port, ours.token, 8, calls / 2);
  double sdk1 = rate(sdk.port, "-", 1, calls);
  double sdk8 = rate(sdk.port, "-", 8, calls / 2);
  std::printf("%-44s %10.0f calls/s\n", "brivane, 1 session", our1);
  std::printf("%-44s %10.0f calls/s\n", "brivane, 8 sessions", our8);
  std::printf("%-44s %10.0f calls/s\n", "TypeScript SDK server, 1 session", sdk1);
  std::printf("%-44s %10.0f calls/s\n", "TypeScript SDK server, 8 sessions", sdk8);
  std::printf("%-44s %10.1fx\n", "ratio, 1 session", our1 / sdk1);
  std::printf("%-44s %10.1fx\n", "ratio, 8 sessions", our8 / sdk8);

  // Eight calls of one session wait for the user while eight other sessions keep calling.
  constexpr int kWaiting = 8;
  // Supplies the session id that the waiting connections share; each needs its own connection
  // because its answer stays outstanding.
  ClientSession waiting_session(ours.port, ours.token);
  std::vector<std::unique_ptr<ClientSession>> waiting;  // same session, one connection per call
  for (int i = 0; i < kWaiting; ++i) {
    waiting.push_back(std::make_unique<ClientSession>(ours.port, ours.token, waiting_session.id()));
    // post would block here for good: the approval it waits for is given further down by this same
    // thread.
    waiting.back()->send_only(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                              R"(,"method":"tools/call","params":{"name":"approval_probe"}})");
  }
  {
    // Gives up after 10 seconds and goes on with fewer; the count printed with the rate shows how
    // many were really waiting.
    std::unique_lock lock(desktop.mutex);
    desktop.changed.wait_for(lock, std::chrono::seconds(10), [&] { return desktop.approvals.size() >= kWaiting; });
  }
  double during = rate(ours.port, ours.token, 8, calls / 2);
  std::printf("%-44s %10.0f calls/s (%zu approvals waiting)\n", "brivane, 8 sessions, calls waiting", during,
              desktop.approvals.size());
  // Approving releases the held calls, so this must come before read_body, which blocks until an
  // answer arrives.
  for (const auto& id : desktop.approvals) app.state<ApprovalBroker>().resolve(id, true);
  int answered = 0;
  for (auto& w : waiting) answered += w->read_body().find("approved") != std::string::npos;
  std::printf("%-44s %10d of %d\n", "waiting calls answered after approval", answered, kWaiting);

  ::close(sdk.to_child);
  ::kill(sdk.pid, SIGTERM);
  ::waitpid(sdk.pid, nullptr, 0);
  ours.server->stop();
  std::fflush(stdout);
  // Ends the process without running destructors or exit handlers. It need not flush stdio either,
  // hence the fflush before it.
  std::_Exit(0);
}
