// list_agent_sessions against small log folders made under a temporary home folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "support/host_client.hpp"
#include "workspace/agent_sessions.hpp"

using namespace brivane::testing;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary, closed at the end of its statement, so the text is on file before the
// times are set. A later flush would replace the chosen modification time with the current one.
void write_log(const fs::path& file, const std::string& text, long modified) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  // Access and modification time both get this whole second. The listing is ordered by it and
  // reports it as "modified", so the tests pick it freely.
  timespec times[2] = {{modified, 0}, {modified, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// Keeps the order and any repeats of the listing, so one comparison checks which sessions are
// listed, how they are sorted and that none comes twice.
std::vector<std::string> ids(const Json& sessions) {
  std::vector<std::string> out;
  for (const auto& s : sessions) out.push_back(s["id"]);
  return out;
}

// A's id stands in its payload, while its file name carries another one; the payload wins.
const std::string kCodexA = "11111111-2222-3333-4444-555555555555";
// B's id stands only in its file name, because the payload's "short" is not accepted as an id.
const std::string kCodexB = "bbbbbbbb-cccc-dddd-eeee-ffffffffffff";

// Two listable Codex logs (A newer than B) and several that must not be listed.
void make_codex_logs(const fs::path& home) {
  auto root = home / ".codex" / "sessions" / "2025";
  // Four lines count as messages: the environment context, "Fix the bug", "Done" and "later", the
  // last without a newline. The meta line, the text that is not JSON, the blank line and the
  // function call do not count. The context block is passed over as a title, so the next user
  // message gives it, its two text parts joined by a space and the image dropped.
  std::string a =
      R"({"type":"session_meta","payload":{"id":")" + kCodexA + R"(","cwd":"/Work/Proj/"}})" "\r\n"
      "not json\r\n"
      "\r\n"
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"  <environment_context>x</environment_context>"}]}})" "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Fix"},{"type":"input_image","image_url":"x"},{"type":"input_text","text":"the bug"}]}})" "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"Done"}]}})" "\n"
      R"({"type":"response_item","payload":{"type":"function_call","name":"shell"}})" "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":"later"}})";
  write_log(root / "01" / "02" / "rollout-2025-01-02T10-00-00-aaaaaaaa-0000-0000-0000-000000000001.jsonl", a, 2000);

  // 19 characters before the x's (8, then \r\n, then 9) and 130 x's make 149, more than a title
  // holds.
  std::string long_text = "Line one\r\nline two " + std::string(130, 'x');
  // Neither line has an outer "type", yet the folder is taken from the first and the message from
  // the second.
  std::string b = R"({"payload":{"id":"short","cwd":"/elsewhere"}})" "\n" +
                  Json{{"payload", {{"type", "message"}, {"role", "user"}, {"content", long_text}}}}.dump() + "\n";
  write_log(root / "01" / "01" / ("rollout-2025-01-01T09-00-00-" + kCodexB + ".jsonl"), b, 1000);

  // A usable id, so that the files below can be left out only for their name or their bytes.
  std::string with_id = R"({"payload":{"id":"99999999-9999-9999-9999-999999999999"}})" "\n";
  write_log(root / "01" / "01" / "short-name.jsonl", "{}\n", 1500);     // no id anywhere: left out
  write_log(root / "01" / "01" / "notes.JSONL", with_id, 1500);         // not exactly "jsonl"
  write_log(root / "01" / "01" / "old.jsonl.bak", with_id, 1500);
  write_log(root / "01" / "01" / "broken.jsonl", with_id + "\xff\n", 1500);  // not UTF-8: skipped
  // ".." is resolved from the folder that holds the link, so the link leads back to "sessions" and
  // from there to this same year again.
  fs::create_directory_symlink("..", root / "loop");  // a loop of links: walked once
}

}  // namespace

TEST(AgentSessions, CodexLogs) {
  TempDir home;
  make_codex_logs(home.path());
  HostProcess host({{"HOME", home.path().string()}});

  auto all = host.call("list_agent_sessions", {{"agent", "codex"}});
  ASSERT_TRUE(all.ok) << all.error();
  // Stops the test on a mismatch, since the checks below index the first two entries.
  ASSERT_EQ(ids(all.value), (std::vector<std::string>{kCodexA, kCodexB}));
  // The whole object is compared, so a missing or an additional field fails too. The folder is
  // reported as the log spells it, with capitals and the closing slash, although filtering ignores
  // both.
  EXPECT_EQ(all.value[0], (Json{{"id", kCodexA},
                                {"agent", "codex"},
                                {"title", "Fix the bug"},
                                {"cwd", "/Work/Proj/"},
                                {"modified", 2000},
                                {"message_count", 4}}));
  // The title is cut at 120 characters: 19 of the opening text and 101 x's, followed by an
  // ellipsis that is not counted. \r and \n each become a space, hence the two spaces after "one".
  std::string title_b = "Line one  line two " + std::string(101, 'x') + "\xE2\x80\xA6";
  EXPECT_EQ(all.value[1]["title"], title_b);
  EXPECT_EQ(all.value[1]["cwd"], "/elsewhere");
  EXPECT_EQ(all.value[1]["message_count"], 1);

  struct Case {
    Json args;
    std::vector<std::string> want;
  };
  // A null argument acts like a missing one, and a limit of 0 gives an empty list. Folders are
  // compared whole after normalizing, so neither a parent nor a subfolder matches. "/\\/"
  // normalizes to nothing, which means no filter, like "". An unknown agent, or a known one in
  // other capitals, gives an empty list and no error.
  std::vector<Case> cases = {
      {{{"agent", "codex"}, {"limit", 1}}, {kCodexA}},
      {{{"agent", "codex"}, {"limit", 0}}, {}},
      {{{"agent", "codex"}, {"limit", nullptr}, {"cwd", nullptr}}, {kCodexA, kCodexB}},
      {{{"agent", "codex"}, {"cwd", "/work/proj"}}, {kCodexA}},
      {{{"agent", "codex"}, {"cwd", "\\WORK\\PROJ\\\\"}}, {kCodexA}},
      {{{"agent", "codex"}, {"cwd", "/work"}}, {}},
      {{{"agent", "codex"}, {"cwd", "/work/proj/sub"}}, {}},
      {{{"agent", "codex"}, {"cwd", "/\\/"}}, {kCodexA, kCodexB}},
      {{{"agent", "codex"}, {"cwd", ""}}, {kCodexA, kCodexB}},
      {{{"agent", "gemini"}}, {}},
      {{{"agent", "Codex"}}, {}},
      {{{"agent", "claude"}}, {}},  // never used: no folder, no error
  };
  for (const auto& c : cases) {
    auto r = host.call("list_agent_sessions", c.args);
    ASSERT_TRUE(r.ok) << c.args.dump() << ": " << r.error();
    EXPECT_EQ(ids(r.value), c.want) << c.args.dump();
  }
  // Unlike 0, a negative limit is refused as an invalid argument, with this exact text.
  EXPECT_EQ(host.call("list_agent_sessions", {{"agent", "codex"}, {"limit", -1}}).error(),
            "invalid args `limit` for command `list_agent_sessions`: invalid value: integer `-1`, expected a "
            "non-negative integer");
}

TEST(AgentSessions, ClaudeLogs) {
  TempDir home;
  auto root = home.path() / ".claude" / "projects" / "-work-proj";
  // The summary is preferred to the user's text as the title, and the first "cwd" found is kept
  // over the later "/other". User and assistant lines count, even one with only a tool result, so
  // the count is 3.
  write_log(root / "c1.jsonl",
            R"({"type":"summary","summary":"Refactor the parser","leafUuid":"x"})" "\n"
            R"({"type":"user","cwd":"/work/proj","message":{"role":"user","content":"hello there"}})" "\n"
            R"({"type":"assistant","cwd":"/other","message":{"content":[{"type":"text","text":"hi"}]}})" "\n"
            R"({"type":"user","message":{"content":[{"type":"tool_result","content":"ok"}]}})" "\n",
            3000);
  write_log(root / "c2.jsonl", R"({"type":"summary","summary":"Only a summary"})" "\n", 2500);
  // Three lines count, but none gives a title: a command tag, a tool result without text and an
  // assistant line without a message. The placeholder title is used then.
  write_log(root / "c3.jsonl",
            R"({"type":"user","message":{"content":"<command-name>/clear</command-name>"}})" "\n"
            R"({"type":"user","message":{"content":[{"type":"tool_result"}]}})" "\n"
            R"({"type":"assistant"})" "\n",
            2000);
  // Only the last extension is removed for the id, leaving "c4.v2". The blank message is counted
  // but passed over as a title.
  write_log(home.path() / ".claude" / "projects" / "other" / "c4.v2.jsonl",
            R"({"type":"user","message":{"content":"  \n  "}})" "\n"
            R"({"type":"user","message":{"content":"Second try"}})" "\n",
            1000);
  HostProcess host({{"HOME", home.path().string()}});
  auto r = host.call("list_agent_sessions", {{"agent", "claude"}});
  ASSERT_TRUE(r.ok) << r.error();
  // Sorted by time across the project folders, newest first.
  Json want = Json::array({
      {{"id", "c1"}, {"agent", "claude"}, {"title", "Refactor the parser"}, {"cwd", "/work/proj"}, {"modified", 3000}, {"message_count", 3}},
      {{"id", "c2"}, {"agent", "claude"}, {"title", "Only a summary"}, {"cwd", ""}, {"modified", 2500}, {"message_count", 0}},
      {{"id", "c3"}, {"agent", "claude"}, {"title", "(no messages)"}, {"cwd", ""}, {"modified", 2000}, {"message_count", 3}},
      {{"id", "c4.v2"}, {"agent", "claude"}, {"title", "Second try"}, {"cwd", ""}, {"modified", 1000}, {"message_count", 2}},
  });
  EXPECT_EQ(r.value, want);
  // Sessions without a recorded folder are left out as soon as a folder is asked for.
  EXPECT_EQ(ids(host.call("list_agent_sessions", {{"agent", "claude"}, {"cwd", "/WORK/proj/"}}).value),
            std::vector<std::string>{"c1"});
}

// Only the 120 newest logs are read, before the folder filter; 60 sessions by default.
TEST(AgentSessions, NewestFilesAreCutBeforeTheFolderFilter) {
  TempDir home;
  auto root = home.path() / ".codex" / "sessions";
  // There is no id in the payload, so each id must come from the file name.
  auto log = [](const std::string& cwd) { return R"({"payload":{"cwd":")" + cwd + R"("}})" "\n"; };
  for (int i = 0; i < 120; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-0000-0000-%012d", i);
    // The times run from 10000 to 10119, all later than the single "/b" log at 5000, which is
    // therefore the oldest of 121 files.
    write_log(root / ("rollout-" + std::string(id) + ".jsonl"), log("/a"), 10000 + i);
  }
  write_log(root / "rollout-99999999-0000-0000-0000-000000000000.jsonl", log("/b"), 5000);
  HostProcess host({{"HOME", home.path().string()}});
  auto all = host.call("list_agent_sessions", {{"agent", "codex"}});
  ASSERT_EQ(all.value.size(), 60u);
  EXPECT_EQ(all.value[0]["modified"], 10119);
  EXPECT_EQ(host.call("list_agent_sessions", {{"agent", "codex"}, {"limit", 1000}}).value.size(), 120u);
  // Filtering before the cut would find this log; cutting first drops it as number 121.
  EXPECT_EQ(host.call("list_agent_sessions", {{"agent", "codex"}, {"cwd", "/b"}}).value, Json::array());
}

TEST(AgentSessions, NoHomeFolder) {
  // The test needs HOME to be the only candidate for a home folder.
  if (std::getenv("USERPROFILE")) GTEST_SKIP() << "USERPROFILE is set in this environment";
  // The byte 0xFF is not valid UTF-8, and such a HOME counts as none.
  HostProcess host(std::map<std::string, std::string>{{"HOME", "\xff"}});
  EXPECT_EQ(host.call("list_agent_sessions", {{"agent", "codex"}}).error(), "Cannot locate home directory");
  // The home folder is looked up before the agent's name is judged: with a home, "gemini" gives an
  // empty list instead.
  EXPECT_EQ(host.call("list_agent_sessions", {{"agent", "gemini"}}).error(), "Cannot locate home directory");
}

TEST(AgentSessions, TitleAndFolderKeys) {
  // Two bytes for one character: 120 of them are 240 bytes and still fit, which shows that the
  // title limit counts characters.
  std::string e_acute = "\xC3\xA9";
  std::string exactly_120, longer;
  for (int i = 0; i < 120; ++i) exactly_120 += e_acute;
  longer = exactly_120 + "z";
  struct Case {
    std::string in, want;
  };
  for (const auto& c : std::vector<Case>{{exactly_120, exactly_120},
                                         {longer, exactly_120 + "\xE2\x80\xA6"},
                                         {"a\r\nb", "a  b"},
                                         {" \t x \n", "x"},
                                         {"\xE3\x80\x80wide space\xE3\x80\x80", "wide space"}})
    EXPECT_EQ(brivane::normalize_session_title(c.in), c.want) << c.in;
  // Backslashes become slashes, letters turn lower case beyond ASCII too, and closing slashes go,
  // so a root alone becomes empty. The literal is split before "B" because B is a hex digit and
  // would be read as part of the \x84 escape.
  for (const auto& c : std::vector<Case>{{"C:\\Users\\Me\\", "c:/users/me"},
                                         {"C:\\", "c:"},
                                         {"/\xC3\x84" "B//", "/\xC3\xA4" "b"},
                                         {"///", ""}})
    EXPECT_EQ(brivane::normalize_cwd(c.in), c.want) << c.in;
}
