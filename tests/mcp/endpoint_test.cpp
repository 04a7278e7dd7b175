// The MCP endpoint as an agent meets it, through the headless host: the switch commands, the
// bearer and Host guards and the transport's refusals, over raw HTTP on loopback.
#include <gtest/gtest.h>

#include <fstream>

#include "mcp_fixture.hpp"
#include "support/host_client.hpp"

using namespace brivane::testing;

namespace {

// Drives a real host process by its commands and checks what its MCP server answers, byte for
// byte, over plain HTTP connections. Building an Endpoint starts the host and switches the server
// on; port, token and info then hold what the last switch_on saw, and the header helpers build
// requests from them. Requests pass the bearer guard, then the Host guard, then the transport, and
// the tests follow that order inwards to the protocol methods. The last test starts its hosts
// directly, because there switching on or off has to fail. Members are destroyed in reverse order,
// so the host object goes before the folder its token file lies in.
struct Endpoint {
  TempDir dir;
  std::unique_ptr<HostProcess> host;
  std::string token;
  unsigned short port = 0;
  Json info;

  Endpoint() {
    // The token is in no command answer, so the host is told through its environment to leave it
    // in a file the test can read.
    host = std::make_unique<HostProcess>(
        std::map<std::string, std::string>{{"BRIVANE_TEST_TOKEN_FILE", (dir.path() / "token").string()}});
    switch_on();
  }
  // Can be called again on a running or a stopped server. Each call reads endpoint and token
  // afresh, since a restart brings a new token. A failed command throws, which ends the test
  // before it works with a stale port.
  void switch_on() {
    auto r = host->call("set_mcp_enabled", {{"enabled", true}});
    if (!r.ok) throw std::runtime_error(r.error());
    info = r.value;
    auto endpoint = info["endpoint"].get<std::string>();
    port = static_cast<unsigned short>(std::stoi(endpoint.substr(17, endpoint.rfind('/') - 17)));
    std::ifstream in(dir.path() / "token");
    std::getline(in, token);
  }
  std::string bearer() const { return "Authorization: Bearer " + token; }
  // These headers satisfy both guards and the media type checks. Without a session the
  // Mcp-Session-Id line is left out altogether, which is what initialize needs and what the
  // missing session cases rely on.
  std::vector<std::string> post_headers(const std::string& session = {}) const {
    std::vector<std::string> h = {bearer(), "Host: 127.0.0.1:" + std::to_string(port),
                                  "Accept: application/json, text/event-stream", "Content-Type: application/json"};
    if (!session.empty()) h.push_back("Mcp-Session-Id: " + session);
    return h;
  }
  // Opens a session on the given connection and returns its id from the reply header. The status
  // check is an EXPECT because an ASSERT can't be used in a function that returns a value; callers
  // that depend on the id check its length themselves.
  std::string initialize(RawHttp& http) const {
    auto r = http.request(http_request("POST", post_headers(),
                                       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)"
                                       R"({"protocolVersion":"2025-06-18","capabilities":{},)"
                                       R"("clientInfo":{"name":"raw","version":"1"}}})"));
    EXPECT_EQ(r.status, 200);
    return r.header("mcp-session-id");
  }
};

}  // namespace

TEST(McpEndpoint, SwitchStartsStopsAndRemembers) {
  Endpoint e;
  // A copy, because the next switch_on overwrites e.info and the two are compared.
  auto first = e.info;
  EXPECT_EQ(first["enabled"], true);
  EXPECT_EQ(first["running"], true);
  EXPECT_EQ(first["endpoint"], "http://127.0.0.1:" + std::to_string(e.port) + "/mcp");
  // Has to hold before the checks that follow: an empty token would pass the character test and
  // would be "found" at position 0 of any answer.
  ASSERT_EQ(e.token.size(), 64u);
  EXPECT_EQ(e.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string read;
  std::ifstream(e.host->app_data() / "mcp-enabled.dat") >> read;
  EXPECT_EQ(read, "true");

  // On again: same server, same token; the status agrees.
  auto old_token = e.token;
  e.switch_on();
  EXPECT_EQ(e.info, first);
  EXPECT_EQ(e.token, old_token);
  EXPECT_EQ(e.host->call("get_mcp_server_info").value, first);
  // The token reaches no command answer.
  EXPECT_EQ(e.host->call("get_mcp_server_info").value.dump().find(e.token), std::string::npos);

  auto off = e.host->call("set_mcp_enabled", {{"enabled", false}});
  EXPECT_EQ(off.value, Json::parse(R"({"enabled":false,"running":false,"endpoint":null})"));
  // If the file couldn't be opened, read would keep "true" from before and the next check would
  // fail, so a vanished file doesn't pass for a stored "false".
  std::ifstream(e.host->app_data() / "mcp-enabled.dat") >> read;
  EXPECT_EQ(read, "false");
  // Switching off doesn't touch e.port, so this tries the port the server had until now. The
  // constructor connects, and that is what must throw.
  EXPECT_THROW(RawHttp{e.port}, std::exception) << "the listener is closed";
  // Switching off twice is no error and gives the same answer.
  EXPECT_EQ(e.host->call("set_mcp_enabled", {{"enabled", false}}).value, off.value);

  e.switch_on();
  // A token lives only as long as one run of the server: off and on again makes the old one
  // useless.
  EXPECT_NE(e.token, old_token);
  EXPECT_EQ(e.host->call("set_mcp_enabled", Json::object()).error(),
            "invalid args `enabled` for command `set_mcp_enabled`: command set_mcp_enabled missing required key enabled");
  // An id that no approval is waiting under is answered with false, not with an error.
  EXPECT_EQ(e.host->call("resolve_mcp_approval", {{"id", "approval-1-1"}, {"approved", true}}).value, false);
}

TEST(McpEndpoint, BearerAndHostGuards) {
  Endpoint e;
  // A refusal closes its connection: each request gets one of its own.
  auto once = [&e](const std::string& request) { return RawHttp(e.port).request(request); };
  auto host = "Host: localhost:" + std::to_string(e.port);
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  struct Case {
    std::vector<std::string> headers;
    int status;
    std::string text;
  };
  // Every 401 comes before any look at Host: evil.example with a wrong token gets 401, and only
  // with the right one 403. The scheme must be exactly "Bearer" and one space, then the whole
  // token. A well-formed but foreign host is 403; one that can't be parsed, is missing or is sent
  // twice, even with equal values, is 400. The literal with \xb6 is split because the following
  // "ca" would otherwise be read as more hex digits.
  std::vector<Case> cases = {
      {{host}, 401, "Missing or invalid bearer token"},
      {{host, "Authorization: bearer " + e.token}, 401, "Missing or invalid bearer token"},
      {{host, "Authorization: Bearer  " + e.token}, 401, "Missing or invalid bearer token"},
      {{host, "Authorization: Bearer " + e.token + "\t" + "x"}, 401, "Missing or invalid bearer token"},
      {{host, "Authorization: Bearer " + e.token.substr(1)}, 401, "Missing or invalid bearer token"},
      {{host, "Authorization: Basic " + e.token}, 401, "Missing or invalid bearer token"},
      {{host, "Authorization: Bearer " + std::string(64, 'a')}, 401, "Missing or invalid bearer token"},
      {{"Host: evil.example", "Authorization: Bearer x"}, 401, "Missing or invalid bearer token"},
      {{"Host: evil.example", e.bearer()}, 403, "Forbidden: Host header is not allowed"},
      {{"Host: 127.0.0.2", e.bearer()}, 403, "Forbidden: Host header is not allowed"},
      {{"Host: localhost.evil.example", e.bearer()}, 403, "Forbidden: Host header is not allowed"},
      {{"Host: ::1", e.bearer()}, 400, "Bad Request: Invalid Host header"},
      {{"Host: local host", e.bearer()}, 400, "Bad Request: Invalid Host header"},
      {{"Host: localhost:80x", e.bearer()}, 400, "Bad Request: Invalid Host header"},
      {{"Host: l\xc3\xb6" "calhost", e.bearer()}, 400, "Bad Request: Invalid Host header encoding"},
      {{e.bearer()}, 400, "Bad Request: missing Host header"},
      {{"Host: localhost", "Host: evil.example", e.bearer()}, 400, "Bad Request: Invalid Host header"},
      {{"Host: localhost", "Host: localhost", e.bearer()}, 400, "Bad Request: Invalid Host header"},
  };
  for (const auto& c : cases) {
    auto r = once(http_request("POST", c.headers, body));
    // The first and last header together tell which case failed, as the differing line is in one
    // of the two.
    EXPECT_EQ(r.status, c.status) << c.headers[0] << " | " << c.headers.back();
    EXPECT_EQ(r.body, c.text);
    // Refused before its body was read: the connection ends with the answer.
    EXPECT_EQ(r.header("connection"), "close") << c.headers[0] << " | " << c.headers.back();
    if (c.status == 401) {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
  }
  // Allowed hosts (with or without a port, any letter case) reach the transport, which asks for a
  // session; an Origin from any site is not refused.
  RawHttp http(e.port);
  // The port in Host is not compared with the real one: LOCALHOST:1 and [::1]:9 pass. DELETE
  // without a session id is a handy probe, since its 400 text comes from the transport and so
  // proves that both guards were passed. All five share one connection, which this refusal leaves
  // open.
  for (std::string h : std::vector<std::string>{"localhost", "LOCALHOST:1", "127.0.0.1:" + std::to_string(e.port), "[::1]:9", "[::1]"}) {
    auto r = http.request(http_request("DELETE", {"Host: " + h, e.bearer(), "Origin: https://evil.example"}));
    EXPECT_EQ(r.status, 400) << h;
    EXPECT_EQ(r.body, "Bad Request: Session ID is required");
  }
  // Other paths are not found, but only behind the guard.
  auto unauthorized = once(http_request("GET", {host}, "", "/other"));
  // Without the token an unknown path looks like a known one, so nobody can find out which paths
  // exist.
  EXPECT_EQ(unauthorized.status, 401);
  EXPECT_EQ(unauthorized.header("connection"), "close");
  auto other = http.request(http_request("GET", {host, e.bearer()}, "", "/other"));
  EXPECT_EQ(other.status, 404);
  // The query is not part of the path match: the request reaches the GET handler, which misses the
  // Accept header.
  EXPECT_EQ(http.request(http_request("GET", {host, e.bearer()}, "", "/mcp?x=1")).body,
            "Not Acceptable: Client must accept text/event-stream");
}

TEST(McpEndpoint, TransportRefusals) {
  Endpoint e;
  RawHttp http(e.port);
  auto session = e.initialize(http);
  ASSERT_EQ(session.size(), 32u);
  auto base = e.post_headers(session);
  // Takes the headers by value, so base stays intact for the next case. A line starting with the
  // prefix is replaced; if there is none, the new line is appended, as happens for
  // MCP-Protocol-Version.
  auto with = [&](std::vector<std::string> h, const std::string& replace_prefix, const std::string& line) {
    bool replaced = false;
    for (auto& x : h)
      if (x.rfind(replace_prefix, 0) == 0) {
        x = line;
        replaced = true;
      }
    if (!replaced) h.push_back(line);
    return h;
  };
  const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  struct Case {
    std::string method;
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string text;
  };
  std::vector<Case> cases = {
      {"POST", with(base, "Accept:", "Accept: application/json"), ping, 406,
       "Not Acceptable: Client must accept both application/json and text/event-stream"},
      {"POST", with(base, "Accept:", "Accept: */*"), ping, 406,
       "Not Acceptable: Client must accept both application/json and text/event-stream"},
      {"POST", with(base, "Content-Type:", "Content-Type: text/plain"), ping, 415,
       "Unsupported Media Type: Content-Type must be application/json"},
      {"POST", with(base, "Mcp-Session-Id:", "Mcp-Session-Id: 0123"), ping, 404, "Not Found: Session not found"},
      {"POST", e.post_headers(), ping, 400, "Bad Request: Session ID is required"},
      {"GET", {e.bearer(), "Host: localhost", "Accept: application/json", "Mcp-Session-Id: " + session}, "", 406,
       "Not Acceptable: Client must accept text/event-stream"},
      {"GET", {e.bearer(), "Host: localhost", "Accept: text/event-stream"}, "", 400,
       "Bad Request: Session ID is required"},
      {"GET", {e.bearer(), "Host: localhost", "Accept: text/event-stream", "Mcp-Session-Id: nope"}, "", 404,
       "Not Found: Session not found"},
      {"DELETE", {e.bearer(), "Host: localhost", "Mcp-Session-Id: nope"}, "", 404, "Not Found: Session not found"},
      {"PUT", base, ping, 405, "Method Not Allowed"},
      {"PATCH", base, ping, 405, "Method Not Allowed"},
  };
  for (const auto& c : cases) {
    // A new connection each time, because refusals such as 406 and 415 close theirs. The session
    // still works, as it is tied to its header and not to the connection that opened it.
    auto r = RawHttp(e.port).request(http_request(c.method, c.headers, c.body));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.headers.back();
    EXPECT_EQ(r.body, c.text);
    if (c.status == 405) {
      EXPECT_EQ(r.header("allow"), "GET, POST, DELETE");
    }
  }
  // Broken JSON and messages that are no JSON-RPC message.
  auto broken = http.request(http_request("POST", base, "{nope"));
  EXPECT_EQ(broken.status, 400);
  // Text that is not JSON gives -32700; valid JSON without the "jsonrpc" member gives -32600.
  EXPECT_EQ(Json::parse(broken.body)["error"]["code"], -32700);
  EXPECT_EQ(Json::parse(http.request(http_request("POST", base, R"({"id":1})")).body)["error"]["code"], -32600);

  // Notifications and responses only: 202 without a body.
  auto accepted = http.request(http_request("POST", base, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  EXPECT_EQ(accepted.status, 202);
  EXPECT_EQ(accepted.body, "");
  // The response answers a request the server never sent, and is accepted all the same.
  EXPECT_EQ(http.request(http_request("POST", base, R"([{"jsonrpc":"2.0","id":"x","result":{}}])")).status, 202);

  // A batch of requests is answered on one stream, every answer with its own id.
  auto batch = http.request(http_request(
      "POST", base, R"([{"jsonrpc":"2.0","id":7,"method":"ping"},{"jsonrpc":"2.0","id":"eight","method":"nope/x"}])"));
  // The status speaks for the batch as a whole: it is 200 although the second request fails, and
  // the failure is in that request's own answer.
  EXPECT_EQ(batch.status, 200);
  EXPECT_EQ(batch.header("content-type"), "text/event-stream");
  auto answers = stream_messages(batch.body);
  // Stops the test here, since the next lines index both answers.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], Json::parse(R"({"jsonrpc":"2.0","id":7,"result":{}})"));
  EXPECT_EQ(answers[1]["error"], Json::parse(R"({"code":-32601,"message":"nope/x"})"));
  // An unknown protocol version header is refused.
  EXPECT_EQ(http.request(http_request("POST", with(base, "MCP-Protocol-Version:", "MCP-Protocol-Version: 1999-01-01"),
                                      ping))
                .status,
            400);

  // DELETE ends the session: 200, then 404 for it.
  auto ended = http.request(http_request("DELETE", {e.bearer(), "Host: localhost", "Mcp-Session-Id: " + session}));
  EXPECT_EQ(ended.status, 200);
  // The token is still good, so this refusal is about the ended session alone.
  EXPECT_EQ(http.request(http_request("POST", base, ping)).body, "Not Found: Session not found");
}

TEST(McpEndpoint, ProtocolMethods) {
  Endpoint e;
  RawHttp http(e.port);
  auto session = e.initialize(http);
  // Sends one request in the session and returns the first message of the reply stream, or null if
  // there is none, which then fails the comparison. Id 3 can be used every time because each
  // answer is read before the next request goes out. Null params are left out of the message
  // instead of being sent as null.
  auto call = [&](const std::string& method, const Json& params = nullptr) {
    Json msg{{"jsonrpc", "2.0"}, {"id", 3}, {"method", method}};
    if (!params.is_null()) msg["params"] = params;
    auto r = http.request(http_request("POST", e.post_headers(session), msg.dump()));
    auto answers = stream_messages(r.body);
    return answers.empty() ? Json() : answers[0];
  };
  // Features the server has nothing for are answered with empty lists, so a client that asks for
  // them sees no error.
  EXPECT_EQ(call("prompts/list")["result"], Json::parse(R"({"prompts":[]})"));
  EXPECT_EQ(call("resources/list")["result"], Json::parse(R"({"resources":[]})"));
  EXPECT_EQ(call("resources/templates/list")["result"], Json::parse(R"({"resourceTemplates":[]})"));
  EXPECT_EQ(call("completion/complete")["result"], Json::parse(R"({"completion":{"values":[]}})"));
  // The message is just the method's name. Listing prompts and resources works, but getting or
  // reading one counts as an unknown method.
  for (std::string m : {"prompts/get", "resources/read", "logging/setLevel", "tasks/get", "tasks/list", "x"})
    EXPECT_EQ(call(m)["error"], Json({{"code", -32601}, {"message", m}}));
  // Tool names are matched with their letter case: only the capital B differs from the name used
  // below.
  EXPECT_EQ(call("tools/call", {{"name", "Browser_manage"}})["error"]["message"], "tool not found");
  // The arguments are valid here; the mere presence of "task", even as an empty object, causes the
  // refusal.
  EXPECT_EQ(call("tools/call", {{"name", "browser_manage"}, {"arguments", {{"action", "status"}}}, {"task", Json::object()}})
                ["error"]["message"],
            "Tool does not support task-based invocation");
  // Leaving out "arguments" is reported like an empty set of them, by the first field that is
  // missing.
  EXPECT_EQ(call("tools/call", {{"name", "browser_manage"}})["error"],
            Json::parse(R"({"code":-32602,"message":"failed to deserialize parameters: missing field `action`"})"));
  // The server offers its own version to a client that asks for one it does not know.
  auto init = call("initialize", {{"protocolVersion", "2000-01-01"}, {"capabilities", Json::object()},
                                  {"clientInfo", {{"name", "c"}, {"version", "1"}}}});
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-11-25");
}

// Turning on when the choice cannot be kept (a full disk, a file in the folder's place) fails
// and leaves the server off; turning off stops it all the same.
TEST(McpEndpoint, SwitchOnFailsWholeWhenTheChoiceCannotBeWritten) {
  TempDir dir;
  // The stream is a temporary, so the file is written and closed before the host starts. A plain
  // file as the data home means that no folder can be made beneath it, hence error 20 below.
  std::ofstream(dir.path() / "file") << "x";
  HostProcess host({{"XDG_DATA_HOME", (dir.path() / "file").string()}});
  auto on = host.call("set_mcp_enabled", {{"enabled", true}});
  EXPECT_FALSE(on.ok);
  EXPECT_EQ(on.error(), "Not a directory (os error 20)");
  // Not only stopped but also not enabled: the failed command leaves no half-made state behind.
  EXPECT_EQ(host.call("get_mcp_server_info").value, Json::parse(R"({"enabled":false,"running":false,"endpoint":null})"));

  // Running (started while the folder could be written), then switched off: stopped, though
  // the choice cannot be written.
  TempDir data;
  HostProcess running({{"XDG_DATA_HOME", data.path().string()}});
  auto info = running.call("set_mcp_enabled", {{"enabled", true}}).value;
  ASSERT_EQ(info["running"], true);
  // Removing the folder might not be enough, as a host could create it again; a file under the
  // same name blocks that.
  std::filesystem::remove_all(running.app_data());
  std::ofstream(running.app_data()) << "x";
  // The command reports the failed write, yet the server must have stopped, so a failure here
  // doesn't mean that nothing changed.
  EXPECT_FALSE(running.call("set_mcp_enabled", {{"enabled", false}}).ok);
  EXPECT_EQ(running.call("get_mcp_server_info").value["running"], false);
}
