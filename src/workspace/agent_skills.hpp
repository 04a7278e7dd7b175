#pragma once
// Agent skills: folders holding a SKILL.md that agent tools read. The list behind the Skills tool
// (the user's and the project's skill folders), and the installer that copies the skills shipped
// with the program into ~/.agents/skills at every start.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command_table.hpp"

namespace brivane {

struct AgentSkill {
  std::string name;
  std::string description;  // empty when the front matter gives none
  std::string scope;        // "built-in", "global", "system" or "project"
  std::string source;       // "Brivane", "Agents", "Codex", "Codex system", "Project agents", "Project Codex"
  std::string path;         // the skill folder, as text (invalid bytes replaced by U+FFFD)
  bool has_agent_metadata = false;  // agents/openai.yaml exists in the folder
};

Json to_json(const AgentSkill& skill);

// The marker a copy made by the installer carries; it holds the program's version text.
inline constexpr const char* kBuiltinSkillMarker = ".brivane-builtin";

// Name and description of a SKILL.md's front matter. Lines are trimmed of white space; the first
// must be "---"; "name:" and "description:" lines up to the next "---" (or the end) set the values,
// trimmed and then stripped of double quotes at both ends; a later line wins.
struct SkillFrontMatter {
  bool opened = false;  // the first line was "---"
  std::string name;
  std::string description;
};

// Reads front matter line by line, so a file is never held whole.
class FrontMatterReader {
 public:
  // Feeds one line (without its line feed). Returns false once nothing further can change the result.
  bool line(std::string_view text);
  const SkillFrontMatter& result() const { return matter_; }

 private:
  bool first_ = true;
  bool closed_ = false;
  SkillFrontMatter matter_;
};

SkillFrontMatter parse_skill_front_matter(std::string_view text);

// Reads a SKILL.md: only a regular file (opened without blocking, so a FIFO or a device answers at
// once), checked whole as UTF-8 in chunks while only its front matter is kept. Nothing when the file
// is missing, not regular, unreadable or not UTF-8.
std::optional<SkillFrontMatter> read_skill_file(const std::filesystem::path& file);
// The same from an open descriptor (not closed here); nothing for -1.
std::optional<SkillFrontMatter> read_skill_file(int fd);

// Every skill of the user's roots (under `home`, when there is one) and of the project's roots (when
// given), sorted by scope, source and lower-cased name, without neighbours of the same path.
std::vector<AgentSkill> list_agent_skills(const std::optional<std::filesystem::path>& home,
                                          const std::optional<std::filesystem::path>& project);

// Copies each skill folder of `source_root` into home/.agents/skills and marks the copy with the
// version. A target without a marker is the user's own and is left alone; a marked one is replaced.
// Each copy is built in a staging folder beside the skills folder and renamed into place only once
// complete, so no reader ever sees half a copy and a failed copy leaves the earlier one. Staging
// folders left by an interrupted run are removed first. Every failure is silent.
void install_builtin_skills(const std::filesystem::path& source_root, const std::filesystem::path& home,
                            std::string_view version);

// The skills shipped with the program: "builtin-skills" beside the running executable, else
// "../share/brivane/builtin-skills" from it (an installed layout).
std::optional<std::filesystem::path> builtin_skills_folder();

// The installer as start-up runs it: the shipped skills into the user's home, when both exist.
void install_builtin_skills();

// The list_agent_skills row.
std::vector<CommandRow> agent_skill_commands();

}  // namespace brivane
