// The usage queries against fixture logs in a temporary home and a loopback server that records
// every request.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "support/host_client.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"
#include "workspace/agent_usage.hpp"

using namespace brivane;
using namespace brivane::testing;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary that closes at the end of the statement, so the file is complete
// before a query reads it. Writing to an existing path replaces its text, and binary mode keeps
// bytes such as "\xff" and "\r\n" as given.
void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A loopback server that answers each path with a whole raw HTTP response; a path without one
// gets its connection closed unanswered.
class RecordingServer : public LoopbackServer {
 public:
  // The reason phrase sent is "X" for each status, so a text such as "429 Too Many Requests" in an
  // error has to come from the client's own table. `extra` goes right before the blank line, so it
  // must be whole header lines, each ending in "\r\n".
  void reply(const std::string& path, int status, const std::string& body, const std::string& extra = "") {
    put_raw(path, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n" + extra + "\r\n" + body);
  }
  void drop(const std::string& path) { put_raw(path, ""); }
};

// The header lines of a request head (after the request line), in order.
std::vector<std::string> header_lines(const std::string& request) {
  std::vector<std::string> lines;
  // A request without any line end makes npos + 2 wrap round to 1; the search below then finds
  // nothing and the list stays empty.
  std::size_t start = request.find("\r\n") + 2;
  for (;;) {
    auto end = request.find("\r\n", start);
    // An empty line (end == start) closes the head, so text in a request body is not taken for
    // headers.
    if (end == std::string::npos || end == start) break;
    lines.push_back(request.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Compares the whole line, name and value, with case and spacing, so the tests pin the headers
// exactly as they are sent.
bool has_header(const std::string& request, const std::string& line) {
  auto lines = header_lines(request);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// 20,148 days since 1970 and 37,230 seconds into the day: 20,148 * 86,400 + 37,230 = 1,740,824,430
// s.
constexpr std::uint64_t kMs2025 = 1'740'824'430'000;  // 2025-03-01T10:20:30Z

}  // namespace

TEST(AgentUsage, TimestampsAndDays) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> ms;
  };
  // The overflow rows sit close to the limit. 5124095576030431 hours are
  // 18,446,744,073,709,551,600 seconds, which still fits 64 bits with 15 to spare; adding the
  // seconds of the date's days is what goes over. The result must then be empty, not a wrapped
  // time.
  const Case cases[] = {
      {"2025-03-01T10:20:30.999Z", kMs2025},
      {"2025-03-01T10:20:30", kMs2025},
      {"2025-03-01T10:20:30ZZ", kMs2025},
      {"+2025-03-01-junkT10:20:30:99", kMs2025},  // further pieces ignored, "+" allowed
      {"2024-02-29T00:00:00Z", 1'709'164'800'000},
      {"1970-01-01T00:00:00Z", 0},
      {"2000-01-01T00:00:00Z", 946'684'800'000},
      {"2100-03-01T00:00:00Z", 4'107'542'400'000},  // 2100 is no leap year
      {"1970-13-01T00:00:00Z", 31'536'000'000},     // month 13 adds the whole year
      {"1970-00-00T25:99:00Z", (25 * 3600 + 99 * 60) * 1000ull},  // no range checks
      {"2025-03-01T10:20:30+01:00", std::nullopt},
      {"2025-03-01 10:20:30", std::nullopt},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2025-03-01T10:20", std::nullopt},
      {"2025-03-01T10:-20:30", std::nullopt},
      {"2025-03-01T10::30", std::nullopt},
      {"2025-03-01T99999999999999999999:00:00", std::nullopt},  // above 64 bits
      {"2025-03-01T5124095576030431:00:00", std::nullopt},      // hours overflow the sum
      {"1970-01-213503982334602T00:00:00", std::nullopt},       // days overflow the product
      {"999999999999999999-01-01T00:00:00Z", std::nullopt},     // huge year: answered at once
      {"18446744073709551615-12-31T00:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso_timestamp_ms(c.text), c.ms) << c.text;
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0u);
  // Day 0 gives the same count as day 1: it neither steps back into the month before nor wraps
  // below zero.
  EXPECT_EQ(days_from_civil(1970, 1, 0), 0u);
  // 54 years of 365 days are 19,710, the 13 leap days from 1972 to 2020 make 19,723, and January
  // and February 2024 add 31 + 29.
  EXPECT_EQ(days_from_civil(2024, 3, 1), 19'783u);
  EXPECT_EQ(days_from_civil(1969, 12, 31), std::nullopt);
}

// The files pile up in one home, so each query sees those of the steps before it. A new step
// therefore needs a later timestamp than the earlier ones for its event to be the one reported.
TEST(AgentUsage, CodexLatestEventWins) {
  TempDir home;
  fs::path sessions = home / ".codex" / "sessions";
  // In seconds, the unit of `resets_at`, while the Claude query takes milliseconds. A reset at
  // 1749999999 is thus one second past and one at 1750000001 one second ahead.
  const std::uint64_t now = 1'750'000'000;
  // Empty `limits` leaves the "rate_limits" key out altogether rather than writing it as null.
  auto event = [](const std::string& stamp, const std::string& limits) {
    return R"({"type":"event_msg","timestamp":")" + stamp + R"(","payload":{"type":"token_count")" +
           (limits.empty() ? "" : ",\"rate_limits\":" + limits) + "}}\n";
  };
  auto limits = [](double p, const std::string& reset, double w, const std::string& wreset) {
    return R"({"primary":{"used_percent":)" + std::to_string(p) + R"(,"resets_at":)" + reset +
           R"(},"secondary":{"used_percent":)" + std::to_string(w) + R"(,"resets_at":)" + wreset + "}}";
  };
  EXPECT_EQ(codex_usage(home.path(), now).error, "No Codex usage data found");

  // An older event, then in another file a later one spelt with escapes, and a newer one without
  // rate limits, which is ignored.
  write_file(sessions / "2025/a.jsonl",
             event("2025-06-01T00:00:00Z", limits(10, "1750000100", 20, "1750000200")) + "not json\n" +
                 event("2025-06-02T00:00:00Z", "") + event("1970-01-01T00:00:00Z", limits(1, "1", 1, "1")));
  write_file(sessions / "2025/b.jsonl",
             R"({"type":"event_msg","timestamp":"2025-06-01T12:00:00Z","payload":{"type":"token\u005fcount",)"
             R"("rate_limits":{"primary":{"used_percent":55.5,"resets_at":1749999999},)"
             R"("secondary":{"used_percent":7,"resets_at":1750000001}}}})"
             "\r\n" +
                 event("2025-06-01T12:00:00Z", limits(99, "1750000100", 99, "1750000100")));  // equal time: first wins
  auto r = codex_usage(home.path(), now);
  ASSERT_TRUE(r.value) << r.error;
  EXPECT_EQ(r.value->session_pct, 0.0);  // a past reset gives 0, its time kept
  EXPECT_EQ(r.value->session_resets_at, 1'749'999'999u);
  // The 7 tells which event was chosen: 20 would be the older one in a.jsonl, 99 the second one
  // with the same time.
  EXPECT_EQ(r.value->weekly_pct, 7.0);
  EXPECT_EQ(r.value->weekly_resets_at, 1'750'000'001u);

  // A float or negative reset counts as 0; a non-numeric percentage as 0.
  write_file(sessions / "c.jsonl", event("2025-06-03T00:00:00Z", R"({"primary":{"used_percent":50,"resets_at":1750000100.5},)"
                                                                 R"("secondary":{"used_percent":"x","resets_at":-5}})"));
  r = codex_usage(home.path(), now);
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.value->session_resets_at, 0u);
  // The 50 in the file becomes 0 by the rule for past resets: a reset counted as 0 lies before
  // `now`.
  EXPECT_EQ(r.value->session_pct, 0.0);
  EXPECT_EQ(r.value->weekly_resets_at, 0u);

  // A file that is not UTF-8 gives nothing, even with the newest event; a FIFO is passed at once.
  write_file(sessions / "d.jsonl", event("2025-07-01T00:00:00Z", limits(42, "1750000100", 1, "1750000100")) + "\xff\n");
  // Opening a FIFO for reading blocks until a writer comes, and here none does, so a query that
  // opened it plainly would hang the test.
  ASSERT_EQ(::mkfifo((sessions / "e.jsonl").c_str(), 0600), 0);
  r = codex_usage(home.path(), now);
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.value->session_resets_at, 0u);  // still c.jsonl's event
}

TEST(AgentUsage, ClaudeWindows) {
  TempDir home;
  const std::uint64_t now = kMs2025;
  fs::path project = home / ".claude" / "projects" / "p";
  EXPECT_EQ(to_json(claude_usage(home.path(), "ann", now)),
            to_json(ClaudeUsageStats{"ann", {}, {}, {}, 0, 0, 0}));  // no folders: zeros

  // Only the input count varies; each line adds 1 output and 2 cache reads, so the output sum also
  // tells how many lines were counted. An empty stamp leaves the timestamp key out.
  auto assistant = [](const std::string& stamp, int n) {
    std::string t = stamp.empty() ? "" : R"("timestamp":")" + stamp + R"(",)";
    return R"({"type":"assistant",)" + t + R"("message":{"usage":{"input_tokens":)" + std::to_string(n) +
           R"(,"output_tokens":1,"cache_read_input_tokens":2,"cache_creation_input_tokens":-3}}})" "\n";
  };
  // `content` is pasted in as raw JSON, so a caller brings its own quotes or brackets.
  auto user = [](const std::string& stamp, const std::string& content) {
    return R"({"type":"user","timestamp":")" + stamp + R"(","message":{"content":)" + content + "}}\n";
  };
  write_file(project / "a.jsonl",
             assistant("2025-03-01T05:20:30Z", 1) +        // exactly 5 h old: all windows
                 assistant("2025-02-28T10:20:30Z", 10) +    // exactly 24 h old
                 assistant("2025-02-22T10:20:30.999Z", 1000) +  // exactly 7 d old (fractions are ignored)
                 assistant("2025-02-22T10:20:29Z", 100000) +    // 7 d and 1 s old: nowhere
                 assistant("", 5000) +                          // no timestamp: nowhere
                 assistant("2026-01-01T00:00:00Z", 100) +       // future: everywhere
                 user("2025-03-01T10:00:00Z", "\"hi\"") + user("2025-03-01T10:00:00Z", "[{\"type\":\"text\"}]") +
                 user("2025-02-27T00:00:00Z", "\"old\""));
  write_file(project / "bad.jsonl", assistant("2025-03-01T10:00:00Z", 7000000) + "\xc3\n");  // not UTF-8
  // This and the next files lie outside the one level that is read: directly under projects, a
  // folder too deep, and behind a linked folder. Each has its own amount in the millions, so a
  // file read by mistake shows up in the sums and can be told from the others.
  write_file(home / ".claude" / "projects" / "top.jsonl", assistant("2025-03-01T10:00:00Z", 20000000));
  write_file(project / "deeper" / "x.jsonl", assistant("2025-03-01T10:00:00Z", 30000000));
  fs::create_directories(home / "elsewhere");
  write_file(home / "elsewhere" / "y.jsonl", assistant("2025-03-01T10:00:00Z", 40000000));
  fs::create_directory_symlink(home / "elsewhere", home / ".claude" / "projects" / "link");
  ASSERT_EQ(::mkfifo((project / "fifo.jsonl").c_str(), 0600), 0);

  auto s = claude_usage(home.path(), "ann", now);
  // The amounts are powers of ten, so a sum shows which lines went in: 1 + 100 within 5 h, 10 more
  // within 24 h, 1000 more within 7 d. Both ends count: a line exactly as old as the window is
  // still inside.
  EXPECT_EQ(s.session_5h.input, 101u);
  EXPECT_EQ(s.session_24h.input, 111u);
  EXPECT_EQ(s.session_7d.input, 1111u);
  // Four assistant lines fall within 7 d, with 1 output and 2 cache reads each.
  EXPECT_EQ(s.session_7d.output, 4u);
  EXPECT_EQ(s.session_7d.cache_read, 8u);
  EXPECT_EQ(s.session_7d.cache_write, 0u);  // negative counts as 0
  // Of the two user lines at 10:00 only the one whose content is a string counts as a prompt; the
  // one with an array of text parts does not. The "old" line joins them in the 7 d window only.
  EXPECT_EQ(s.prompts_5h, 1u);
  EXPECT_EQ(s.prompts_24h, 1u);
  EXPECT_EQ(s.prompts_7d, 2u);
  EXPECT_EQ(claude_usage(home.path(), "ann", now + 1).session_7d.input, 111u);  // 7 d and 1 ms: none
  Json j = to_json(s);
  EXPECT_EQ(j["username"], "ann");
  EXPECT_EQ(j["session_24h"]["input"], 111);

  // Sums saturate instead of wrapping.
  write_file(project / "big.jsonl", assistant("2025-03-01T10:00:00Z", 1) + assistant("2025-03-01T10:00:00Z", 1));
  std::string huge = R"({"type":"assistant","timestamp":"2025-03-01T10:00:00Z","message":{"usage":{"input_tokens":18446744073709551615}}})";
  write_file(project / "big.jsonl", huge + "\n" + huge + "\n");
  // The 101 from a.jsonl is added as well. Wrapping sums would end at 99: twice the maximum wraps
  // to the maximum less 1, and 101 more passes zero again.
  EXPECT_EQ(claude_usage(home.path(), "ann", now).session_5h.input, UINT64_MAX);
}

TEST(AgentUsage, OAuthToken) {
  TempDir home;
  fs::path file = home / ".claude" / ".credentials.json";
  EXPECT_EQ(read_claude_oauth_token(home.path()), std::nullopt);
  // The token ends up in a header line, where a line end would start another header. Once JSON has
  // decoded the escapes, a token with a control character is refused whole, not trimmed. An empty
  // string still counts as a token that was found.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"claudeAiOauth":{"accessToken":"tok-1"}})", "tok-1"},
      {R"({"claudeAiOauth":{"accessToken":""}})", ""},
      {R"({"claudeAiOauth":{"accessToken":"a\r\nX-Evil: 1"}})", std::nullopt},
      {R"({"claudeAiOauth":{"accessToken":"a\tb"}})", std::nullopt},
      {R"({"claudeAiOauth":{"accessToken":5}})", std::nullopt},
      {R"({"accessToken":"x"})", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& [text, token] : cases) {
    write_file(file, text);
    EXPECT_EQ(read_claude_oauth_token(home.path()), token) << text;
  }
  fs::remove(file);
  // The regular file had to be removed first, since mkfifo fails on a path that exists. With no
  // writer, a plain open of the FIFO would wait for ever.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(read_claude_oauth_token(home.path()), std::nullopt);  // answered at once
}

TEST(AgentUsage, LoopbackOriginsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8080", true}, {"https://[::1]:443", true},     {"http://127.0.0.1", true},
      {"http://127.0.0.1.evil.com", false}, {"http://127.0.0.1:80@evil.com", false},
      {"http://127.0.0.1:80/path", false}, {"ftp://127.0.0.1:21", false}, {"https://example.com", false},
      {"http://localhost:80", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(loopback_origin(url), ok) << url;
  EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
  // A status without a known phrase gives its number alone, with no space after it.
  EXPECT_EQ(http_status_text(599), "599");
}

TEST(AgentUsage, RateLimitsOverHttp) {
  RecordingServer server;
  UsageServices services{server.origin(), server.origin()};
  const std::string token = "sekrit-token-42";

  // The windows go by several names: "5h" and "week" are read here as the five-hour and seven-day
  // ones. A "five_hour" that is not an object is passed over and does not hide the usable "5h". A
  // missing `resets_at` comes out as null.
  server.reply("/api/oauth/usage", 200,
               R"({"5h":{"utilization":12.5,"resets_at":"2025-03-01T15:00:00Z"},"week":{"utilization":40},)"
               R"("five_hour":"not an object"})");
  auto r = claude_rate_limits(services, token);
  ASSERT_TRUE(r.value) << r.error;
  EXPECT_EQ(to_json(*r.value), (Json{{"session_pct", 12.5}, {"weekly_pct", 40.0},
                                     {"session_resets_at", "2025-03-01T15:00:00Z"}, {"weekly_resets_at", nullptr}}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // rfind with position 0 looks at the start only, so a result of 0 means the request begins with
  // this text.
  EXPECT_EQ(requests[0].rfind("GET /api/oauth/usage HTTP/1.1\r\n", 0), 0u);
  EXPECT_TRUE(has_header(requests[0], "Accept: application/json"));
  EXPECT_TRUE(has_header(requests[0], "Authorization: Bearer sekrit-token-42"));
  EXPECT_TRUE(has_header(requests[0], "anthropic-beta: oauth-2025-04-20"));

  struct Case {
    int status;
    std::string body, extra, error;
  };
  // In the second row "session" is accepted as the five-hour window, so the error is about the
  // other one, whose utilization is not a number. The 302 must be reported and not followed. The
  // last body is 2 MiB, twice the limit.
  const Case cases[] = {
      {200, R"({"seven_day":{"utilization":1}})", "", "No five_hour utilization in response"},
      {200, R"({"session":{"utilization":1},"7d":{"utilization":"x"}})", "", "No seven_day utilization in response"},
      {429, "{}", "", "HTTP 429 Too Many Requests from usage API"},
      {599, "{}", "", "HTTP 599 from usage API"},
      {302, "{}", "Location: /api/elsewhere\r\n", "HTTP 302 Found from usage API"},
      {200, std::string(2 << 20, 'x'), "", "the response body is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    server.reply("/api/oauth/usage", c.status, c.body, c.extra);
    r = claude_rate_limits(services, token);
    EXPECT_FALSE(r.value);
    EXPECT_EQ(r.error, c.error);
  }
  server.reply("/api/oauth/usage", 200, "<html>");
  r = claude_rate_limits(services, token);
  EXPECT_NE(r.error.find("parse error"), std::string::npos) << r.error;
  // A followed redirect would have left a request for this path on the server, even though no
  // answer is set for it.
  for (const auto& req : server.requests()) EXPECT_EQ(req.find("/api/elsewhere"), std::string::npos);

  // No server at all: the client's own text, without the token.
  r = claude_rate_limits(UsageServices{"http://127.0.0.1:1", ""}, token);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.error.find(token), std::string::npos);
}

// The result has one entry for each endpoint, keyed by its full address. An endpoint that fails
// gets an entry of its own and does not keep the later ones from being asked.
TEST(AgentUsage, PlanUsageAsksEveryEndpoint) {
  RecordingServer server;
  UsageServices services{server.origin(), server.origin()};
  server.reply("/api/auth/session", 401, R"({"error":"nope"})");
  server.drop("/api/rate_limits");
  server.reply("/api/account", 200, "plain \xff text");
  Json j = claude_plan_usage(services, "tok");
  const std::string o = server.origin();
  // A 401 is an answer like any other here: status and decoded body, without an "error" key beside
  // them.
  EXPECT_EQ(j[o + "/api/auth/session"], (Json{{"status", 401}, {"body", {{"error", "nope"}}}}));
  EXPECT_EQ(j[o + "/api/account"]["status"], 200);
  // A body that is not JSON is given as a string, with the stray byte replaced by U+FFFD, which is
  // EF BF BD in UTF-8.
  EXPECT_EQ(j[o + "/api/account"]["body"], "plain \xef\xbf\xbd text");
  ASSERT_TRUE(j[o + "/api/rate_limits"].contains("error"));
  // A request without an answer has only its "error", so a caller can tell it from an answer by
  // the missing status.
  EXPECT_EQ(j[o + "/api/rate_limits"].size(), 1u);
  EXPECT_NO_THROW(j.dump());  // the body that is not UTF-8 was made safe
  auto requests = server.requests();
  // The dropped request is counted too, so three also means that it was not tried again.
  ASSERT_EQ(requests.size(), 3u);
  const char* order[] = {"/api/auth/session", "/api/rate_limits", "/api/account"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].rfind(std::string("GET ") + order[i] + " ", 0), 0u);
    EXPECT_TRUE(has_header(requests[i], "Cookie: sessionKey=tok"));
    EXPECT_TRUE(has_header(requests[i], "anthropic-client-platform: web_claude_ai"));
    EXPECT_TRUE(has_header(requests[i], "anthropic-client-type: claude-web-client"));
    EXPECT_TRUE(has_header(requests[i], "Accept: application/json"));
  }
}

TEST(AgentUsage, CommandsThroughTheHost) {
  TempDir home;
  RecordingServer server;
  const std::string token = "host-secret-9f8e7d";
  write_file(home / ".claude" / ".credentials.json", R"({"claudeAiOauth":{"accessToken":")" + token + "\"}}");
  // The host goes by the real clock, and a time in the future falls in every window, so the prompt
  // counts whenever the test runs.
  write_file(home / ".claude" / "projects" / "p" / "a.jsonl",
             R"({"type":"user","timestamp":"2999-01-01T00:00:00Z","message":{"content":"hi"}})" "\n");
  server.reply("/api/oauth/usage", 200, R"({"five_hour":{"utilization":3},"seven_day":{"utilization":4}})");
  // The other two plan endpoints have no answer and get their connections closed; the command as a
  // whole must still succeed.
  server.reply("/api/auth/session", 200, "{}");
  HostProcess host({{"HOME", home.path().string()},
                    {"USERNAME", "tester"},
                    {"BRIVANE_TEST_CLAUDE_API_URL", server.origin()},
                    {"BRIVANE_TEST_CLAUDE_WEB_URL", server.origin()}});
  auto codex = host.call("get_codex_usage");
  EXPECT_FALSE(codex.ok);
  EXPECT_EQ(codex.error(), "No Codex usage data found");
  auto claude = host.call("get_claude_usage");
  ASSERT_TRUE(claude.ok) << claude.error();
  EXPECT_EQ(claude.value["username"], "tester");
  EXPECT_EQ(claude.value["prompts_5h"], 1);
  auto limits = host.call("get_claude_rate_limits");
  ASSERT_TRUE(limits.ok) << limits.error();
  EXPECT_EQ(limits.value["weekly_pct"], 4.0);
  auto plan = host.call("get_claude_plan_usage");
  ASSERT_TRUE(plan.ok) << plan.error();
  EXPECT_EQ(plan.value[server.origin() + "/api/auth/session"]["status"], 200);
  for (const auto& r : {codex, claude, limits, plan}) EXPECT_EQ(r.value.dump().find(token), std::string::npos);
  // One request for the rate limits and three for the plan usage; the two queries that read logs
  // send none.
  EXPECT_EQ(server.requests().size(), 4u);

  // The host keeps running while the file goes away, so the errors below show that the token is
  // read anew for each call and not remembered.
  fs::remove(home / ".claude" / ".credentials.json");
  EXPECT_EQ(host.call("get_claude_rate_limits").error(), "No Claude OAuth token found");
  EXPECT_EQ(host.call("get_claude_plan_usage").error(), "No claude.ai OAuth token found");
}

TEST(AgentUsage, HostKeepsVendorAddressesUnlessLoopback) {
  TempDir home;
  RecordingServer server;
  write_file(home / ".claude" / ".credentials.json", R"({"claudeAiOauth":{"accessToken":"t"}})");
  // An address that is not on loopback is refused: the fixed vendor origin stays (unreachable here).
  HostProcess host({{"HOME", home.path().string()},
                    {"BRIVANE_TEST_CLAUDE_WEB_URL", "http://127.0.0.1.example:" + server.origin().substr(17)}});
  // Requests to an origin that cannot be reached may take long to fail, hence the longer wait for
  // the reply.
  auto plan = host.call("get_claude_plan_usage", Json::object(), std::chrono::seconds(60));
  ASSERT_TRUE(plan.ok);
  // The keys name the origin that was asked, so they show which one the host chose even when each
  // request failed.
  EXPECT_TRUE(plan.value.contains("https://claude.ai/api/account")) << plan.value.dump();
  EXPECT_TRUE(server.requests().empty());
  // A HOME that is not an absolute path counts as no home at all, and the two queries word that
  // differently.
  HostProcess missing(std::map<std::string, std::string>{{"HOME", "relative"}});
  EXPECT_EQ(missing.call("get_codex_usage").error(), "no home dir");
  EXPECT_EQ(missing.call("get_claude_usage").error(), "Cannot locate home directory");
}

TEST(AgentUsage, SelfSignedHttpsFailsTheCheck) {
  TempDir dir;
  std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  // `-nodes` leaves the key without a passphrase, so the server started below does not stop to ask
  // for one.
  std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " + key +
                     " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // A free port: bound once, released, then handed to the TLS server.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the system pick a free one at bind. getsockname then writes it
  // back into `addr`, which the waiting loop below uses again to connect.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string port = std::to_string(ntohs(addr.sin_port));
  ::close(probe);
  // The child must not return into the test: if exec fails, _exit ends it without running
  // destructors or exit handlers that belong to the parent, such as the removal of the temporary
  // folder.
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    ::execlp("openssl", "openssl", "s_server", "-accept", ("127.0.0.1:" + port).c_str(), "-cert", cert.c_str(),
             "-key", key.c_str(), "-www", "-quiet", nullptr);
    ::_exit(127);
  }
  // Wait until it listens.
  for (int i = 0; i < 100; ++i) {
    // A new socket for each try, as one whose connect has failed cannot be relied on for another.
    // With 100 tries and 50 ms between them the wait ends after about 5 s even if the server never
    // comes up.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    bool up = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    if (up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto r = claude_rate_limits(UsageServices{"https://127.0.0.1:" + port, ""}, "tok");
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  EXPECT_FALSE(r.value);
  // Naming the certificate matters: a server that never started would also give an error, but one
  // about the connection, and the test would then prove nothing about the check.
  EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
}
