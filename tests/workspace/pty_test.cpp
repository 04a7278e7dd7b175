// Terminal sessions on real pseudo terminals, through the headless host (output arrives as host
// channel messages) and, where a test must hold the page back or set the MCP state, in process.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/host_client.hpp"
#include "workspace/pty_manager.hpp"
#include "workspace/pty_support.hpp"

using namespace brivane::testing;

namespace {

// Entries of `extra` replace defaults of the same name and add new ones, so {"rows", 30} turns 24
// rows into 30 while `cols` stays 80. The nested `__channel` number is the one later given to
// `wait_channel` and `channel_bytes`.
Json open_args(const std::string& id, std::uint64_t channel, Json extra = Json::object()) {
  Json args = {{"id", id}, {"rows", 24}, {"cols", 80}, {"onData", {{"__channel", channel}}}};
  for (auto& [k, v] : extra.items()) args[k] = v;
  return args;
}

// Types `echo` of a shell expression and waits for its value on the channel. The name is split by
// quotes in what is typed, so the terminal's echo of the input never matches.
std::string ask(HostProcess& host, const std::string& id, std::uint64_t channel, const std::string& expr,
                const std::string& name = "value") {
  // Taken before the write, so an earlier answer under the same name is skipped. Most callers keep
  // the default name, and without this offset a second question would return the first one's
  // value.
  std::size_t from = host.channel_bytes(channel).size();
  // With name "pid" and expression "$$" this types echo "p""id=$$;" and the shell prints pid=1234;
  // so "pid=" occurs in the answer but not in the echoed command.
  std::string typed = "echo \"" + name.substr(0, 1) + "\"\"" + name.substr(1) + "=" + expr + ";\"\n";
  auto reply = host.call("write_pty", {{"id", id}, {"data", typed}});
  if (!reply.ok) return "write failed: " + reply.error();
  std::string key = name + "=";
  // The closing semicolon is required because output arrives in pieces: after "pid=12" alone, a
  // longer number could still be on its way.
  auto found = [&](const std::string& s) {
    auto p = s.find(key, from);
    return p != std::string::npos && s.find(';', p) != std::string::npos;
  };
  std::string bytes = host.wait_channel(channel, found);
  // Checked again because the wait can end without a match. Callers that pass the result to
  // `std::stol` then get an exception, since "no answer" is not a number.
  if (!found(bytes)) return "no answer";
  auto p = bytes.find(key, from) + key.size();
  return bytes.substr(p, bytes.find(';', p) - p);
}

// The terminal ends lines with "\r\n", so one trailing '\r' is dropped from each. An unfinished
// last line is kept, and a final newline adds no empty entry.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The `min` keeps the start iterator inside the vector. With fewer than `n` lines the whole vector
// comes back, and the comparison fails with readable output.
std::vector<std::string> tail(const std::vector<std::string>& lines, std::size_t n) {
  return {lines.end() - static_cast<long>(std::min(n, lines.size())), lines.end()};
}

}  // namespace

// The shell's environment ends with the system's own variables in their order; inherited
// BRIVANE_* values never reach it and TERM/COLORTERM are replaced, not doubled.
TEST(PtyEnvironment, TableWithoutMcpServer) {
  // Each seeded value tests one rule: the BRIVANE_ entries must vanish, TERM and COLORTERM must be
  // overridden, and KEEP_ME must pass through unchanged.
  HostProcess host({{"BRIVANE_MCP_TOKEN", "stale"}, {"BRIVANE_OLD", "x"}, {"TERM", "dumb"}, {"COLORTERM", "no"},
                    {"KEEP_ME", "yes"}});
  struct Case {
    Json space;
    std::vector<std::string> want_tail;
  };
  std::vector<Case> cases = {
      {nullptr, {"TERM=xterm-256color", "COLORTERM=truecolor"}},
      {"space-7", {"TERM=xterm-256color", "COLORTERM=truecolor", "BRIVANE_SPACE_ID=space-7"}},
  };
  std::uint64_t channel = 1;
  for (const auto& c : cases) {
    // Running `env` as the shell makes the session print its environment and exit, with no prompt
    // or start-up file adding lines.
    Json extra = {{"shell", "/usr/bin/env"}};
    if (!c.space.is_null()) extra["spaceId"] = c.space;
    std::string id = "env-" + std::to_string(channel);
    ASSERT_TRUE(host.call("create_pty", open_args(id, channel, extra)).ok);
    // Waiting for the final line together with its line end, at the very end of the output, avoids
    // comparing a half-received table. The inherited COLORTERM=no cannot satisfy it.
    std::string last = c.want_tail.back() + "\r\n";
    auto bytes = host.wait_channel(channel, [&](const std::string& s) {
      return s.size() >= last.size() && s.compare(s.size() - last.size(), last.size(), last) == 0;
    });
    auto lines = lines_of(bytes);
    EXPECT_EQ(tail(lines, c.want_tail.size()), c.want_tail) << bytes;
    int term = 0, brivane = 0;
    bool kept = false;
    for (const auto& l : lines) {
      // `rfind` with position 0 tests for a prefix, so COLORTERM= is not counted as a TERM= line.
      // A doubled variable would give 2 here.
      term += l.rfind("TERM=", 0) == 0;
      brivane += l.rfind("BRIVANE_", 0) == 0;
      kept = kept || l == "KEEP_ME=yes";
    }
    EXPECT_EQ(term, 1);
    EXPECT_EQ(brivane, c.space.is_null() ? 0 : 1) << "no BRIVANE_SPACE_ID without a space, no inherited ones";
    EXPECT_TRUE(kept);
    EXPECT_TRUE(host.call("kill_pty", {{"id", id}}).ok);
    ++channel;
  }
}

// While the MCP server runs, the endpoint and token follow COLORTERM, as they were when the
// session was created; a terminal opened after the switch-off has neither.
TEST(PtyEnvironment, WithTheMcpServerRunning) {
  TempDir temp;
  auto token_file = temp.path() / "token";
  HostProcess host({{"BRIVANE_TEST_TOKEN_FILE", token_file.string()}});
  auto env_of = [&](std::uint64_t channel, const Json& extra, const std::string& last) {
    std::string id = "mcp-" + std::to_string(channel);
    // EXPECT is needed inside this lambda: a failing ASSERT returns without a value, which does
    // not compile in a function that returns lines.
    EXPECT_TRUE(host.call("create_pty", open_args(id, channel, extra)).ok);
    std::string bytes = host.wait_channel(channel, [&](const std::string& s) { return s.find(last + "\r\n") != std::string::npos; });
    host.call("kill_pty", {{"id", id}});
    return lines_of(bytes);
  };
  auto started = host.call("set_mcp_enabled", {{"enabled", true}});
  ASSERT_TRUE(started.ok) << started.error();
  std::string endpoint = started.value["endpoint"];
  ASSERT_EQ(endpoint.rfind("http://127.0.0.1:", 0), 0u) << endpoint;
  std::string token;
  std::ifstream(token_file) >> token;
  // This also catches a token file that is missing or empty, because `token` then stays empty and
  // its size is 0.
  ASSERT_EQ(token.size(), 64u);

  std::vector<std::string> want = {"TERM=xterm-256color", "COLORTERM=truecolor", "BRIVANE_MCP_URL=" + endpoint,
                                   "BRIVANE_MCP_TOKEN=" + token};
  EXPECT_EQ(tail(env_of(1, {{"shell", "/usr/bin/env"}}, want.back()), want.size()), want);
  // The space id comes after the server's two variables, so the same list is extended at its end
  // for the second session.
  want.push_back("BRIVANE_SPACE_ID=s1");
  EXPECT_EQ(tail(env_of(2, {{"shell", "/usr/bin/env"}, {"spaceId", "s1"}}, want.back()), want.size()), want);

  ASSERT_TRUE(host.call("set_mcp_enabled", {{"enabled", false}}).ok);
  auto off = env_of(3, {{"shell", "/usr/bin/env"}}, "COLORTERM=truecolor");
  EXPECT_EQ(tail(off, 2), (std::vector<std::string>{"TERM=xterm-256color", "COLORTERM=truecolor"}));
  // The host itself was started with BRIVANE_TEST_TOKEN_FILE, so this loop also shows that an
  // inherited variable with the prefix is held back.
  for (const auto& line : off) EXPECT_NE(line.rfind("BRIVANE_", 0), 0u) << line;
}

// $SHELL when it can run, else /bin/bash, looked up for each session.
TEST(PtySession, DefaultShellChoice) {
  struct Case {
    std::string shell_var;
    std::string want;
  };
  // A bare name is searched in PATH, where /usr/bin comes first, so "sh" becomes /usr/bin/sh. A
  // path that does not exist and an empty value both fall back to /bin/bash.
  for (const auto& c : std::vector<Case>{{"/bin/sh", "/bin/sh"}, {"sh", "/usr/bin/sh"}, {"/nonexistent/zsh", "/bin/bash"}, {"", "/bin/bash"}}) {
    TempDir home;  // no start-up files of the user's own
    HostProcess host({{"SHELL", c.shell_var}, {"PATH", "/usr/bin:/bin"}, {"HOME", home.path().string()}});
    ASSERT_TRUE(host.call("create_pty", open_args("t", 1)).ok);
    // `$0` expands to the name the shell was started under, which reveals the chosen path.
    EXPECT_EQ(ask(host, "t", 1, "$0"), c.want) << "SHELL=" << c.shell_var;
  }
}

// Creating a session under an id already in use replaces the old one. Separate channels, 1 and 2,
// let the test tell whose output is whose.
TEST(PtySession, ReplacingASessionEndsTheOldShell) {
  HostProcess host;
  ASSERT_TRUE(host.call("create_pty", open_args("pane", 1, {{"shell", "/bin/sh"}})).ok);
  long first = std::stol(ask(host, "pane", 1, "$$", "pid"));
  ASSERT_TRUE(process_alive(first));

  ASSERT_TRUE(host.call("create_pty", open_args("pane", 2, {{"shell", "/bin/sh"}})).ok);
  long second = std::stol(ask(host, "pane", 2, "$$", "pid"));
  EXPECT_NE(first, second);
  // `process_gone` is stricter than `process_alive`: a zombie keeps its /proc entry, so this holds
  // only once the parent has collected the exit status.
  EXPECT_TRUE(eventually([&] { return process_gone(first); })) << "the replaced shell is ended and reaped";
  // Measured after the old shell is gone, so its last output is already less likely to be mistaken
  // for growth caused by the new session.
  std::size_t old_size = host.channel_bytes(1).size();
  EXPECT_EQ(ask(host, "pane", 2, "$((20+22))"), "42");
  EXPECT_EQ(host.channel_bytes(1).size(), old_size) << "the old channel receives nothing further";
  EXPECT_TRUE(process_alive(second));
}

// Killing an unknown id succeeds, while writing to one is an error. After the kill the id must
// behave the same way as one that was never created.
TEST(PtySession, KillEndsTheWholeSessionAndForgetsTheId) {
  HostProcess host;
  EXPECT_TRUE(host.call("kill_pty", {{"id", "never-made"}}).ok);
  EXPECT_EQ(host.call("write_pty", {{"id", "never-made"}, {"data", "x"}}).error(), "PTY not found");

  ASSERT_TRUE(host.call("create_pty", open_args("k", 1, {{"shell", "/bin/sh"}})).ok);
  long shell = std::stol(ask(host, "k", 1, "$$", "pid"));
  // A background job (its own process group) and a job that ignores SIGHUP and SIGTERM.
  ASSERT_TRUE(host.call("write_pty", {{"id", "k"}, {"data", "sleep 1000 >/dev/null 2>&1 &\n"}}).ok);
  // `$!` is the process id of the latest background job, so it has to be read before the next job
  // is started.
  long job = std::stol(ask(host, "k", 1, "$!", "job"));
  // Ignored signals stay ignored across `exec`, and `exec` keeps the process id. The sleep
  // therefore survives SIGHUP and SIGTERM, and `$!` still names it.
  ASSERT_TRUE(host.call("write_pty", {{"id", "k"}, {"data", "sh -c 'trap \"\" HUP TERM; exec sleep 1001' &\n"}}).ok);
  long stubborn = std::stol(ask(host, "k", 1, "$!", "stubborn"));
  ASSERT_TRUE(process_alive(job));
  ASSERT_TRUE(process_alive(stubborn));

  EXPECT_TRUE(host.call("kill_pty", {{"id", "k"}}).ok);
  EXPECT_EQ(host.call("write_pty", {{"id", "k"}, {"data", "echo hi\n"}}).error(), "PTY not found");
  EXPECT_EQ(host.call("resize_pty", {{"id", "k"}, {"rows", 10}, {"cols", 10}}).error(), "PTY not found");
  EXPECT_TRUE(host.call("kill_pty", {{"id", "k"}}).ok) << "a second kill is no error";
  EXPECT_TRUE(eventually([&] { return process_gone(shell); })) << "the shell is reaped";
  // The jobs are children of the shell, not of the host, so the host cannot reap them. A zombie is
  // accepted here, unlike for the shell above.
  EXPECT_TRUE(eventually([&] { return !process_alive(job) && !process_alive(stubborn); }))
      << "everything of the shell's session ends";
}

// A failed start leaves the id registered: writes and resizes report a closed channel until
// `kill_pty` removes it, and only then is the answer "PTY not found".
TEST(PtySession, FailedStartIsReportedOnStandardErrorOnly) {
  TempDir temp;
  struct Case {
    Json extra;
    std::string line;
  };
  std::vector<Case> cases = {
      {{{"shell", "/nonexistent"}}, "spawn error: No such file or directory (os error 2)"},
      {{{"shell", "/bin/sh"}, {"workdir", (temp.path() / "gone").string()}},
       "spawn error: No such file or directory (os error 2)"},
      {{{"shell", temp.path().string()}}, "spawn error: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    // A fresh host for each case keeps its standard error down to that case's single line, which
    // is compared as a whole below.
    HostProcess host;
    EXPECT_TRUE(host.call("create_pty", open_args("bad", 1, c.extra)).ok) << "create_pty never fails";
    std::string answer;
    // The failure shows up some time after `create_pty` has answered, so the write is repeated
    // until the closed channel is reported.
    EXPECT_TRUE(eventually([&] {
      answer = host.call("write_pty", {{"id", "bad"}, {"data", "x"}}).error();
      return answer == "sending on a closed channel";
    })) << answer;
    EXPECT_EQ(host.call("resize_pty", {{"id", "bad"}, {"rows", 5}, {"cols", 5}}).error(), "sending on a closed channel");
    EXPECT_EQ(host.channel_bytes(1), "");
    EXPECT_TRUE(host.call("kill_pty", {{"id", "bad"}}).ok);
    EXPECT_EQ(host.call("write_pty", {{"id", "bad"}, {"data", "x"}}).error(), "PTY not found");
    // Once the host has ended, nothing more can be added to its standard error.
    host.close_and_wait();
    const std::string expected = c.line + "\n";
    EXPECT_EQ(host.wait_stderr([&](const std::string& text) { return text == expected; }), expected)
        << c.extra.dump();
  }
}

TEST(PtySession, WorkingFolderAndSize) {
  TempDir temp;
  HostProcess host;
  ASSERT_TRUE(host.call("create_pty", open_args("w", 1,
                                                 {{"shell", "/bin/sh"}, {"workdir", temp.path().string()},
                                                  {"rows", 30}, {"cols", 100}}))
                  .ok);
  // `pwd -P` prints the path with symbolic links resolved, so the expected path must be made
  // canonical too.
  EXPECT_EQ(ask(host, "w", 1, "$(pwd -P)"), std::filesystem::canonical(temp.path()).string());
  // `stty size` asks the terminal itself and prints rows before columns, so swapped values would
  // show.
  EXPECT_EQ(ask(host, "w", 1, "$(stty size)"), "30 100");
  ASSERT_TRUE(host.call("resize_pty", {{"id", "w"}, {"rows", 40}, {"cols", 120}}).ok);
  EXPECT_EQ(ask(host, "w", 1, "$(stty size)"), "40 120");
  // 70000 does not fit the 16-bit range, so the call must be refused rather than wrap around to
  // 4464.
  EXPECT_EQ(host.call("resize_pty", {{"id", "w"}, {"rows", 70000}, {"cols", 1}}).error(),
            "invalid args `rows` for command `resize_pty`: invalid value: integer `70000`, expected an integer "
            "from 0 to 65535");
}

// Output far larger than one 64 KiB read arrives whole and in order.
TEST(PtySession, LargeOutputInOrder) {
  HostProcess host;
  ASSERT_TRUE(host.call("create_pty", open_args("big", 1, {{"shell", "/bin/sh"}})).ok);
  ASSERT_TRUE(host.call("write_pty", {{"id", "big"}, {"data", "seq 1 300000; echo \"EN\"\"D\"\n"}}).ok);
  auto bytes = host.wait_channel(1, [](const std::string& s) { return s.find("END\r\n") != std::string::npos; },
                                 std::chrono::seconds(60));
  auto start = bytes.find("1\r\n2\r\n3\r\n");  // the prompt may come before or after the typed echo
  ASSERT_NE(start, std::string::npos);
  std::istringstream in(bytes.substr(start));
  long expect = 1;
  // `expect` advances only after a matching line. It ends at 300001 when all numbers came, and
  // lower when the output stops early.
  for (std::string line; std::getline(in, line) && expect <= 300000; ++expect) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ASSERT_EQ(line, std::to_string(expect));
  }
  EXPECT_EQ(expect, 300001);
}

// Many small writes, sent without waiting for their answers, reach the shell in order.
TEST(PtySession, InputOrderUnderManySmallWrites) {
  TempDir temp;
  auto out = temp.path() / "typed.txt";
  HostProcess host;
  ASSERT_TRUE(host.call("create_pty", open_args("in", 1, {{"shell", "/bin/sh"}})).ok);
  // Echo is switched off and `cat` writes what it reads to the file, so the file shows the input
  // exactly in the order it arrived.
  ASSERT_TRUE(host.call("write_pty", {{"id", "in"}, {"data", "stty -echo; cat > '" + out.string() + "'\n"}}).ok);
  std::string expected;
  std::vector<int> ids;
  for (int i = 0; i < 2000; ++i) {
    // Every seventh piece is a newline, giving lines of six digits such as 012345 and then 789012.
    // The terminal hands input to `cat` line by line.
    std::string piece = (i % 7 == 6) ? "\n" : std::to_string(i % 10);
    expected += piece;
    ids.push_back(host.send("write_pty", {{"id", "in"}, {"data", piece}}));
  }
  expected += "\n";
  // Ctrl-D means end of input only at the start of a line, hence the newline before it. That
  // newline reaches the file as well, making 2001 bytes in total.
  ids.push_back(host.send("write_pty", {{"id", "in"}, {"data", "\n\x04"}}));
  for (int id : ids) ASSERT_TRUE(host.wait_reply(id).ok);
  std::string got;
  EXPECT_TRUE(eventually([&] {
    std::ifstream in(out, std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), {});
    return got == expected;
  })) << got.size() << " of " << expected.size() << " bytes";
}

// Nothing reports a shell that ended: writes and resizes still answer null.
TEST(PtySession, ShellThatExits) {
  HostProcess host;
  ASSERT_TRUE(host.call("create_pty", open_args("x", 1, {{"shell", "/bin/sh"}})).ok);
  long shell = std::stol(ask(host, "x", 1, "$$", "pid"));
  ASSERT_TRUE(host.call("write_pty", {{"id", "x"}, {"data", "exit\n"}}).ok);
  // A zombie counts as ended here, since reaping is only required after the kill at the end of the
  // test.
  EXPECT_TRUE(eventually([&] { return !process_alive(shell); }));
  EXPECT_TRUE(host.call("write_pty", {{"id", "x"}, {"data", "echo still\n"}}).ok);
  EXPECT_TRUE(host.call("resize_pty", {{"id", "x"}, {"rows", 10}, {"cols", 20}}).ok);
  EXPECT_FALSE(host.wait_event("pty-exit", std::chrono::milliseconds(200)));
  EXPECT_TRUE(host.call("kill_pty", {{"id", "x"}}).ok);
  EXPECT_TRUE(eventually([&] { return process_gone(shell); })) << "reaped when the session ends";
}

// While the page holds back (the channel's limit is reached), the reader stops reading, so the
// output stays bounded; Ctrl-C still reaches the terminal at once and the session recovers.
TEST(PtySession, InterruptReachesTheShellWhileOutputIsHeldBack) {
  TempDir temp;
  InProcessApp core;
  auto channel = std::make_shared<CollectingChannel>();
  const std::size_t limit = 256 * 1024;
  // Set before the session exists, so that no output can pass without the limit.
  channel->set_limit(limit);
  brivane::PtyOptions options;
  options.id = "flood";
  options.shell = "/bin/sh";
  options.on_data = channel;
  brivane::create_pty(core.app, options);
  auto pid_file = temp.path() / "yes.pid";
  // `write_pty` returns an error when it fails, so an empty result is success. The inner shell
  // stores its own process id and then becomes `yes` through `exec`, which keeps that id.
  ASSERT_FALSE(brivane::write_pty(core.app, "flood", "sh -c 'echo $$ > " + pid_file.string() + "; exec yes'\n"));
  ASSERT_TRUE(channel->wait_blocked());
  // The redirection creates the file before `echo` fills it, so existence alone could lead to
  // reading an empty file.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pid_file) && std::filesystem::file_size(pid_file) > 0; }));
  long yes_pid = 0;
  std::ifstream(pid_file) >> yes_pid;
  ASSERT_TRUE(process_alive(yes_pid));

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A send is held only once the limit is already reached. From 262143 bytes, one more chunk of
  // 65536 can still be added, which gives 327679, just within the bound.
  EXPECT_LE(channel->bytes().size(), limit + 65536) << "the reader waits instead of reading on";
  EXPECT_LE(channel->largest_chunk(), 65536u);

  // The terminal turns this byte into SIGINT for the foreground job, so the input must get through
  // while the reader is still blocked in `send`.
  ASSERT_FALSE(brivane::write_pty(core.app, "flood", "\x03"));
  EXPECT_TRUE(eventually([&] { return !process_alive(yes_pid); })) << "Ctrl-C did not pass the held-back output";

  // Lifting the limit wakes the blocked send. Without it the wait below would time out, because no
  // further output could be collected.
  channel->set_limit(SIZE_MAX);
  ASSERT_FALSE(brivane::write_pty(core.app, "flood", "echo \"rec\"\"overed\"\n"));
  EXPECT_TRUE(channel->wait_for([](const std::string& s) { return s.find("recovered") != std::string::npos; }));
  EXPECT_GT(channel->chunks(), 1u);
  brivane::kill_pty(core.app, "flood");
}
