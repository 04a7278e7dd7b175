// Context packets: the selection within a budget, and the front end's packet built from it.
#include "memory/context_packet.hpp"
#include "memory/notes.hpp"
#include "queries_support.hpp"

using namespace brivane;
using namespace brivane::testing;
namespace fs = std::filesystem;

namespace {

// Rounds a quarter of the byte length up: 4 bytes give 1, 5 give 2 and an empty text 0. It counts
// bytes, so a two-byte letter weighs twice as much as a plain one.
std::uint64_t tokens(const std::string& text) { return (text.size() + 3) / 4; }

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so C3 A9 counts once. The
// text must be valid UTF-8 for this to equal its characters.
size_t code_points(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

TEST(ContextPacket, KeysSummaryFilesAndDecisions) {
  TempDir dir;
  auto root = dir / "proj";
  write_sample_project(root);
  git_commit_all(root);
  HostProcess host;
  index_space(host, "c", root);
  // Names the same folder and database file that the host indexed, so notes inserted directly here
  // are seen by the host's commands below.
  memory::MemoryIndexConfig config{"c", fs::canonical(root), db_path(host, "c"), 1 << 20};
  // Both notes mention the loader, but only the one of kind "decision" may appear under decisions;
  // the plain one has to come back as a search hit.
  ASSERT_TRUE(memory::insert_note(config, "decision", "Loader reads JSON only", "settings stay JSON", std::nullopt).ok());
  ASSERT_TRUE(memory::insert_note(config, "note", "loader scratch", "a plain note about the loader", std::nullopt).ok());

  auto packet = call_ok(host, "memory_context_for_task",
                        space_args("c", root, {{"task", "make the config loader parse settings"}}));
  std::vector<std::string> keys;
  for (auto it = packet.begin(); it != packet.end(); ++it) keys.push_back(it.key());
  // Compared as a list, so the order of the keys is checked along with their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"constraints", "decisions", "files", "graph", "recentChanges", "summary",
                                            "symbols", "task"}));
  EXPECT_EQ(packet["task"], "make the config loader parse settings");
  EXPECT_EQ(packet["constraints"], Json::array());
  EXPECT_EQ(packet["recentChanges"], Json::array());
  const auto& symbols = packet["symbols"];
  ASSERT_GE(symbols.size(), 4u);
  EXPECT_EQ(packet["summary"], std::to_string(symbols.size()) + " relevant codebase memory items");
  // files: the source of every hit that has one, in order, repeats included; notes have none.
  Json files = Json::array();
  // Shows that the loop met a hit without a source; otherwise the comparison of files would say
  // nothing about leaving such hits out.
  bool note_hit = false;
  for (const auto& s : symbols) {
    if (!s["source"].is_null()) files.push_back(s["source"]);
    note_hit = note_hit || s["kind"] == "note";
    EXPECT_TRUE(s["metadata"].contains("score"));
  }
  EXPECT_TRUE(note_hit);
  EXPECT_EQ(packet["files"], files);
  ASSERT_EQ(packet["decisions"].size(), 1u);
  EXPECT_EQ(packet["decisions"][0]["label"], "Loader reads JSON only");
  EXPECT_FALSE(packet["graph"]["nodes"].empty());
  for (const auto& n : packet["graph"]["nodes"]) EXPECT_TRUE(n["summary"].is_null());

  // No hits: still the decisions.
  auto empty = call_ok(host, "memory_context_for_task", space_args("c", root, {{"task", "? ! x"}}));
  // Nothing in this task text finds a hit, so the decisions cannot come from the search: they are
  // listed whatever the task is.
  EXPECT_EQ(empty["summary"], "0 relevant codebase memory items");
  EXPECT_TRUE(empty["symbols"].empty() && empty["files"].empty());
  EXPECT_TRUE(empty["graph"]["nodes"].empty() && empty["graph"]["edges"].empty());
  EXPECT_EQ(empty["decisions"].size(), 1u);

  auto missing = host.call("memory_context_for_task", {{"spaceId", "nowhere"}, {"task", "x"}});
  EXPECT_EQ(missing.error(), "Workspace 'nowhere' has no folder");
}

// Sixty matching files are more than the 50 hits a packet holds, so the small budgets are what
// cuts the list first, and the hit limit takes over at the default.
TEST(ContextPacket, SizeStaysWithinTheBudget) {
  TempDir dir;
  auto root = dir / "proj";
  for (int i = 0; i < 60; ++i) {
    std::string text;
    // A line is 50 or 51 bytes, so a file holds 1,520 bytes, or 380 by tokens(): one whole file is
    // already more than the smallest budget.
    for (int k = 0; k < 30; ++k) text += "the scheduler queue drains jobs in order number " + std::to_string(k) + "\n";
    write_file(root / ("jobs/j" + std::to_string(i) + ".md"), text);
  }
  HostProcess host;
  index_space(host, "b", root);
  // A null budget means that the argument is left out; effective is the budget the command should
  // then work with.
  struct Case {
    Json budget;
    std::uint64_t effective;
  };
  size_t previous = 0;
  // The effective budgets must not fall from row to row, because each packet is compared with the
  // one before it. Zero is raised to 256 and a missing budget becomes 4,000.
  for (const auto& c : std::vector<Case>{{0, 256}, {256, 256}, {1000, 1000}, {nullptr, 4000}}) {
    Json args = space_args("b", root, {{"task", "scheduler queue"}});
    if (!c.budget.is_null()) args["tokenBudget"] = c.budget;
    auto packet = call_ok(host, "memory_context_for_task", args);
    std::uint64_t used = 0, largest_label = 0;
    for (const auto& s : packet["symbols"]) {
      // Summary and label are joined before rounding, so each hit is rounded up once. Rounding
      // them apart could add a token per hit and break the bound below.
      used += tokens(s["summary"].get<std::string>() + s["label"].get<std::string>());
      largest_label = std::max<std::uint64_t>(largest_label, tokens(s["label"]));
    }
    EXPECT_GT(packet["symbols"].size(), 0u);
    // Only the title of the last hit may go past the budget.
    EXPECT_LE(used, c.effective + largest_label) << c.budget;
    // A larger budget may never select fewer hits.
    EXPECT_GE(packet["symbols"].size(), previous);
    previous = packet["symbols"].size();
  }
  EXPECT_EQ(previous, 50u);  // 4,000 tokens hold all 50 hits
}

// Budgets are held between 256 and 32,000, both ends included. The second half uses the lower end
// to check how a long snippet is cut.
TEST(BuildContext, BudgetClampAndCharacterCut) {
  for (auto [given, used] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 256}, {100, 256}, {256, 256}, {5000, 5000}, {32000, 32000}, {100000, 32000}})
    EXPECT_EQ(memory::clamp_token_budget(given), used) << given;

  // Two files of long words of two-byte letters: the first hit's snippet is cut to remaining x 4
  // characters (not bytes), which spends the budget, so the walk stops before the second hit.
  TempDir dir;
  auto root = dir / "proj";
  // 120 letters make 240 bytes. Forty such words with their spaces are 4,840 characters, far more
  // than the 1,024 that the smallest budget lets through.
  std::string word;
  for (int i = 0; i < 120; ++i) word += "\xC3\xA9";  // é
  std::string text;
  for (int i = 0; i < 40; ++i) text += word + " ";
  write_file(root / "a.md", text);
  write_file(root / "b.md", text + "\n" + text);
  HostProcess host;
  index_space(host, "cut", root);
  memory::MemoryIndexConfig config{"cut", fs::canonical(root), db_path(host, "cut"), 1 << 20};
  // The long word itself is the task, so both files match it. The budget of 0 is raised to 256.
  auto selection = memory::build_context(config, word, 0);
  ASSERT_TRUE(selection.ok()) << selection.error();
  ASSERT_EQ(selection->results.size(), 1u);
  const auto& hit = selection->results[0];
  // 256 tokens x 4 = 1,024 characters. A cut by bytes would leave only a little over half as many
  // letters.
  EXPECT_EQ(code_points(hit.snippet), 1024u);
  // The estimate counts bytes while the cut counts characters, so with two-byte letters it comes
  // out well above the budget of 256.
  EXPECT_EQ(selection->estimated_tokens, tokens(hit.snippet + hit.title));
  EXPECT_EQ(selection->indexed_at > 0, true);
  EXPECT_EQ(selection->workspace_id, "cut");

  auto json = memory::selection_json(*selection);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"task", "workspaceId", "repositoryRoot", "branch", "commit", "indexedAt",
                                            "estimatedTokens", "results"}));
  EXPECT_TRUE(json["branch"].is_null());  // not a git repository
}
