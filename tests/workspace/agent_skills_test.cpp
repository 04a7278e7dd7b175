// The skills list and the installer of the shipped skills, against real folders in a temporary
// home and project.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/host_client.hpp"
#include "workspace/agent_skills.hpp"

using namespace brivane;
using namespace brivane::testing;
namespace fs = std::filesystem;

namespace {

// Creates the missing parent folders, so a test can lay out a whole tree by naming its files. The
// file is closed on return.
void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text, so a comparison with expected content fails
// instead of throwing.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Without a description the key is still written, with an empty value. The name in the file is
// independent of the folder's name.
void make_skill(const fs::path& dir, const std::string& name, const std::string& description = "") {
  write_file(dir / "SKILL.md", "---\nname: " + name + "\ndescription: " + description + "\n---\nBody\n");
}

// name, scope, source of each listed skill
std::vector<std::string> rows(const std::vector<AgentSkill>& skills) {
  // The order is kept, so comparing rows checks the sorting as well.
  std::vector<std::string> out;
  for (const auto& s : skills) out.push_back(s.name + "|" + s.scope + "|" + s.source);
  return out;
}

}  // namespace

TEST(AgentSkills, FrontMatter) {
  // `opened` tells whether the text starts with a "---" line; without one, no field is read.
  struct Case {
    std::string text;
    bool opened;
    std::string name, description;
  };
  // The opening line may have blanks around it but no byte order mark before it. The closing line
  // may be missing, and fields after it are ignored. The last of two equal keys wins. Keys are
  // matched in lower case with the colon directly behind, so "Name:" and "name :" are passed over.
  // Double quotes are stripped, even doubled ones, while single quotes stay. A folded value is not
  // joined: its text is just ">".
  std::vector<Case> cases = {
      {"---\nname: review\ndescription: \"Check a diff\"\n---\n", true, "review", "Check a diff"},
      {"---\r\nname: review\r\ndescription: x\r\n---\r\n", true, "review", "x"},
      {"name: x\n---\n", false, "", ""},
      {"\xEF\xBB\xBF---\nname: x\n---\n", false, "", ""},
      {"---\nname:\n---\n", true, "", ""},
      {"---\ndescription: only\n---\n", true, "", "only"},
      {"---\nname: 'quoted'\n", true, "'quoted'", ""},
      {"---\nname: \"\"twice\"\"\n", true, "twice", ""},
      {"---\nname: first\nname: second\n---\n", true, "second", ""},
      {"---\n  name: indented\n---\nname: after\n", true, "indented", ""},
      {"---\nname: open\ndescription: >\n  folded text\n", true, "open", ">"},
      {"---\nName: upper\nname : blank\n---\n", true, "", ""},
      {"  ---  \nname:   spaced  \n", true, "spaced", ""},
  };
  for (const auto& c : cases) {
    auto m = parse_skill_front_matter(c.text);
    EXPECT_EQ(m.opened, c.opened) << c.text;
    EXPECT_EQ(m.name, c.name) << c.text;
    EXPECT_EQ(m.description, c.description) << c.text;
  }
}

// A file that is refused gives an empty optional, not an exception, whatever the reason.
TEST(AgentSkills, ReadsOnlyRegularUtf8Files) {
  TempDir dir;
  write_file(dir / "good.md", "---\nname: good\n---\n" + std::string(200000, 'x') + "\xC3\xA9\n");
  // A character cut by the reader's chunk boundary is still one character.
  write_file(dir / "cut.md", "---\nname: cut\n---\n" + std::string(65536 - 18 - 1, 'x') + "\xC3\xA9");
  // The invalid byte comes long after the front matter, so a reader that stopped at the closing
  // "---" would wrongly accept the file.
  write_file(dir / "bad.md", "---\nname: bad\n---\n" + std::string(100000, 'x') + "\xFF\n");
  write_file(dir / "badname.md", "---\nname: \xC3\n---\n");
  // Opening a FIFO for reading normally waits for a writer, and none comes here: a reader that did
  // not check the file type would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.md").c_str(), 0600), 0);
  // An endless device behind a link: reading to its end would never finish.
  fs::create_symlink("/dev/zero", dir.path() / "zero.md");
  fs::create_symlink(dir.path() / "good.md", dir.path() / "link.md");

  EXPECT_EQ(read_skill_file(dir / "good.md").value().name, "good");
  // The front matter takes 18 bytes and the x's fill up to 65535, so 0xC3 is the last byte of the
  // first 64 KiB and 0xA9 the first byte of the next.
  EXPECT_EQ(read_skill_file(dir / "cut.md").value().name, "cut");
  // Links to regular files are followed; what counts is the type of the file they lead to.
  EXPECT_EQ(read_skill_file(dir / "link.md").value().name, "good");
  for (const char* name : {"bad.md", "badname.md", "fifo.md", "zero.md", "missing.md"})
    EXPECT_FALSE(read_skill_file(dir / name).has_value()) << name;
}

TEST(AgentSkills, RootsScopesAndOrder) {
  TempDir home, project;
  auto agents = home.path() / ".agents" / "skills";
  auto codex = home.path() / ".codex" / "skills";
  make_skill(agents / "beta", "beta", "b");
  make_skill(codex / "alpha", "Alpha");
  make_skill(codex / ".system" / "sys", "sys");
  make_skill(agents / "shipped", "shipped");
  // The marker file alone turns a skill in this folder from "global" and "Agents" into "built-in"
  // and "Brivane".
  write_file(agents / "shipped" / kBuiltinSkillMarker, "1.0.1");
  // The presence of this file sets has_agent_metadata for "meta"; its content here is no real YAML
  // mapping.
  write_file(agents / "meta" / "agents" / "openai.yaml", "x");
  make_skill(agents / "meta", "meta");
  make_skill(project.path() / ".agents" / "skills" / "p1", "p1");
  make_skill(project.path() / ".codex" / "skills" / "p2", "p2");
  make_skill(home.path() / "elsewhere", "linked");
  // A linked skill folder is not listed, although it holds a valid SKILL.md.
  fs::create_directory_symlink(home.path() / "elsewhere", agents / "linked");
  // This entry and the next two are left out as well: no name, a body that is not UTF-8, and a
  // plain file where a folder belongs.
  write_file(agents / "noname" / "SKILL.md", "---\ndescription: d\n---\n");
  write_file(agents / "notutf8" / "SKILL.md", "---\nname: n\n---\n\xFE");
  write_file(agents / "plain-file", "not a folder");

  auto listed = list_agent_skills(home.path(), project.path());
  // The source counts before the name: "Alpha" of Codex follows "meta" of Agents, and p2 comes
  // before p1 because "Project Codex" sorts before "Project agents", a capital C being a smaller
  // byte than a small a.
  EXPECT_EQ(rows(listed), (std::vector<std::string>{
                              "shipped|built-in|Brivane", "beta|global|Agents", "meta|global|Agents",
                              "Alpha|global|Codex", "p2|project|Project Codex", "p1|project|Project agents",
                              "sys|system|Codex system"}));
  // The path names the skill's folder, not its SKILL.md.
  EXPECT_EQ(listed[1].path, (agents / "beta").string());
  EXPECT_EQ(listed[1].description, "b");
  EXPECT_TRUE(listed[2].has_agent_metadata);
  EXPECT_FALSE(listed[1].has_agent_metadata);

  // Without a project, no project scope; with the project at home, an unmarked skill of
  // home/.agents/skills shows twice and a marked one once.
  EXPECT_EQ(list_agent_skills(home.path(), std::nullopt).size(), 5u);
  // The same folder is now read under two roots, so the rows are counted one by one instead of
  // compared as a list.
  auto twice = rows(list_agent_skills(home.path(), home.path()));
  EXPECT_EQ(std::count(twice.begin(), twice.end(), "shipped|built-in|Brivane"), 1);
  EXPECT_EQ(std::count(twice.begin(), twice.end(), "beta|global|Agents"), 1);
  EXPECT_EQ(std::count(twice.begin(), twice.end(), "beta|project|Project agents"), 1);
}

TEST(AgentSkills, CommandThroughHost) {
  TempDir home, project;
  make_skill(home.path() / ".agents" / "skills" / "g", "global-one", "from home");
  make_skill(project.path() / ".codex" / "skills" / "p", "project-one");
  // USERPROFILE is emptied so that a value from the surrounding environment cannot supply another
  // home.
  HostProcess host({{"HOME", home.path().string()}, {"USERPROFILE", ""}});

  auto r = host.call("list_agent_skills", {{"projectPath", project.path().string()}});
  ASSERT_TRUE(r.ok) << r.error();
  ASSERT_EQ(r.value.size(), 2u);
  // Compared as text, so the spelling of the answer counts, not only its values.
  EXPECT_EQ(r.value[0].dump(), Json({{"name", "global-one"},
                                     {"description", "from home"},
                                     {"scope", "global"},
                                     {"source", "Agents"},
                                     {"path", (home.path() / ".agents/skills/g").string()},
                                     {"has_agent_metadata", false}})
                                   .dump());
  EXPECT_EQ(r.value[1]["source"], "Project Codex");
  // A null project path and a missing one both mean no project, which leaves the one global skill.
  EXPECT_EQ(host.call("list_agent_skills", {{"projectPath", nullptr}}).value.size(), 1u);
  EXPECT_EQ(host.call("list_agent_skills", Json::object()).value.size(), 1u);
}

TEST(AgentSkills, EmptyOrRelativeHomeIsNoHome) {
  TempDir cwd;
  make_skill(cwd.path() / ".agents" / "skills" / "here", "here");
  for (const char* value : {"", "relative/home"}) {
    HostProcess host({{"HOME", value}, {"USERPROFILE", ""}});
    // Having no usable home is not an error for this command: it succeeds with an empty list.
    auto r = host.call("list_agent_skills", {{"projectPath", nullptr}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, Json::array()) << value;
  }
}

TEST(AgentSkills, InstallerKeepsUsersOwnAndReplacesMarkedCopies) {
  TempDir resources, home, outside;
  auto src = resources.path();
  make_skill(src / "fresh", "fresh");
  write_file(src / "fresh" / "scripts" / "run.sh", "#!/bin/sh\n");
  // The file was created without execute permission; setting it here lets the test see whether the
  // installer carries permissions over.
  fs::permissions(src / "fresh" / "scripts" / "run.sh", fs::perms(0755));
  make_skill(src / "users", "users");
  make_skill(src / "edited", "edited", "shipped text");
  make_skill(src / "linked", "linked");
  write_file(src / "no-skill-file" / "README", "x");

  auto skills = home.path() / ".agents" / "skills";
  // This target has no marker, so it belongs to the user and must survive, even though a shipped
  // skill has the same folder name.
  make_skill(skills / "users", "mine", "my own");
  std::string users_before = read_file(skills / "users" / "SKILL.md");
  make_skill(skills / "edited", "edited", "changed by hand");
  // The marker decides, not the content: a marked copy is replaced even when it was changed by
  // hand.
  write_file(skills / "edited" / kBuiltinSkillMarker, "0.9.0");
  // Not part of the shipped skill. It would survive if the new files were copied over the old
  // folder instead of replacing it.
  write_file(skills / "edited" / "extra.txt", "left over");
  // A marked target that is a link: the link goes, what it points to stays.
  make_skill(outside.path() / "kept", "kept");
  write_file(outside.path() / "kept" / kBuiltinSkillMarker, "0.9.0");
  fs::create_directory_symlink(outside.path() / "kept", skills / "linked");
  // A leftover in the style of an interrupted install; the next install has to clear it away.
  fs::create_directories(home.path() / ".agents" / ".brivane-install-stale");

  install_builtin_skills(src, home.path(), "1.0.1");

  EXPECT_EQ(read_file(skills / "fresh" / kBuiltinSkillMarker), "1.0.1");
  EXPECT_EQ(fs::status(skills / "fresh" / "scripts" / "run.sh").permissions(), fs::perms(0755));
  // Compared with the text read before the install, so a rewrite with other content would show.
  EXPECT_EQ(read_file(skills / "users" / "SKILL.md"), users_before);
  EXPECT_FALSE(fs::exists(skills / "users" / kBuiltinSkillMarker));
  EXPECT_EQ(read_skill_file(skills / "edited" / "SKILL.md")->description, "shipped text");
  EXPECT_FALSE(fs::exists(skills / "edited" / "extra.txt"));
  // The link has become a real folder with its own marker, while the folder it pointed to keeps
  // its files.
  EXPECT_FALSE(fs::is_symlink(skills / "linked"));
  EXPECT_EQ(read_file(skills / "linked" / kBuiltinSkillMarker), "1.0.1");
  EXPECT_TRUE(fs::exists(outside.path() / "kept" / "SKILL.md"));
  // A source folder without a SKILL.md is not a skill and is not installed.
  EXPECT_FALSE(fs::exists(skills / "no-skill-file"));
  // Besides "skills", nothing may remain in .agents, neither the stale folder nor one from this
  // run.
  for (const auto& e : fs::directory_iterator(home.path() / ".agents"))
    EXPECT_EQ(e.path().filename(), "skills") << "left behind: " << e.path();
}

TEST(AgentSkills, FailedCopyKeepsTheEarlierCopy) {
  TempDir resources, home;
  make_skill(resources.path() / "tool", "tool", "new");
  // A dangling link cannot be copied, even by root: the copy fails halfway.
  fs::create_symlink(resources.path() / "nowhere", resources.path() / "tool" / "broken");
  auto target = home.path() / ".agents" / "skills" / "tool";
  make_skill(target, "tool", "old");
  // The marker makes this copy replaceable, so it is the failed copy, not the user's ownership,
  // that must keep it in place.
  write_file(target / kBuiltinSkillMarker, "1.0.0");

  // The failure must not come out as an exception, which would fail the test here.
  install_builtin_skills(resources.path(), home.path(), "1.0.1");

  // Old text and old marker together show that the earlier copy stays whole: it may be given up
  // only once the new one is complete.
  EXPECT_EQ(read_skill_file(target / "SKILL.md")->description, "old");
  EXPECT_EQ(read_file(target / kBuiltinSkillMarker), "1.0.0");
  for (const auto& e : fs::directory_iterator(home.path() / ".agents"))
    EXPECT_EQ(e.path().filename(), "skills") << "left behind: " << e.path();
}

TEST(AgentSkills, ListingDuringInstallsNeverSeesAnUnmarkedCopy) {
  TempDir resources, home;
  // Five skills of 40 extra files at 4 KiB each make a copy take long enough for the lister to run
  // in the middle of one.
  for (int i = 0; i < 5; ++i) {
    auto dir = resources.path() / ("skill-" + std::to_string(i));
    make_skill(dir, "skill-" + std::to_string(i));
    for (int f = 0; f < 40; ++f) write_file(dir / ("file-" + std::to_string(f)), std::string(4096, 'x'));
  }
  // Shared by both threads without a lock, hence atomic.
  std::atomic<bool> done{false};
  std::atomic<int> unmarked{0};
  std::thread lister([&] {
    while (!done) {
      // A shipped skill that became visible before its marker would be listed as "global". A skill
      // that is missing for a moment is accepted, as only the scope of the listed ones is checked.
      for (const auto& s : list_agent_skills(home.path(), std::nullopt))
        if (s.scope != "built-in") {
          ++unmarked;
          ADD_FAILURE() << s.path << " " << s.scope;
        }
    }
  });
  // The first round installs into an empty home and the other 19 replace marked copies, so both
  // paths run against the lister.
  for (int round = 0; round < 20; ++round) install_builtin_skills(resources.path(), home.path(), "1.0.1");
  // Must be set before the join, or the lister would loop forever and the join would never return.
  done = true;
  lister.join();
  EXPECT_EQ(unmarked.load(), 0);
  EXPECT_EQ(list_agent_skills(home.path(), std::nullopt).size(), 5u);
}

TEST(AgentSkills, ShippedSkillsAreListedWithNameAndDescription) {
  TempDir home;
  fs::path shipped = fs::path(BRIVANE_SOURCE_DIR) / "builtin-skills";
  install_builtin_skills(shipped, home.path(), "1.0.1");
  size_t folders = 0;
  // Adds 1 for a folder and 0 for anything else.
  for (const auto& e : fs::directory_iterator(shipped)) folders += e.is_directory();
  auto listed = list_agent_skills(home.path(), std::nullopt);
  // Keeps the test from passing on an empty source folder, where the comparison of sizes and the
  // loop would prove nothing.
  ASSERT_GE(folders, 2u);
  // Each folder must end up as one listed skill, so a shipped folder without a SKILL.md or with an
  // unreadable one fails here.
  ASSERT_EQ(listed.size(), folders);
  for (const auto& s : listed) {
    EXPECT_EQ(s.scope, "built-in");
    EXPECT_FALSE(s.name.empty());
    EXPECT_FALSE(s.description.empty()) << s.name;
  }
}
