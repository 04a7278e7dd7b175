/*
 * Lists the skill folders that agent tools read and copies the program's shipped skills into the
 * user's home. Listing scans each root, reads name and description from every SKILL.md through
 * FrontMatterReader, then sorts the result. Installing builds a marked copy in a staging folder
 * and swaps it into place by renaming. The two sides meet in the marker file: the installer writes
 * it last and removes it last, and the scan looks for it before it opens SKILL.md, so that order
 * must be kept on both sides.
 */
#include "workspace/agent_skills.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>


#include "memory/text_utf8.hpp"
#include "shell/text_utf8.hpp"
#include "shell/app_data.hpp"
#include "workspace/agent_sessions.hpp"

namespace brivane {

namespace fs = std::filesystem;
using Path = fs::path;

namespace {

// Used for new copies being built and for old ones moved out of the way, so remove_stale_staging
// clears up both by this one prefix.
constexpr std::string_view kStagingPrefix = ".brivane-install-";

// White space goes before the quotes, so ` "My skill" ` gives `My skill`; blanks inside the quotes
// are kept.
std::string_view skill_value(std::string_view rest) {
  rest = memory::trim(rest);
  return memory::strip_trailing(memory::strip_leading(rest, '"'), '"');
}

// Owns one descriptor and closes it on destruction. Copying is disabled because two owners would
// close the same number twice; a negative value, from a failed open, is allowed and not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// lstat does not follow links, so even a dangling link counts as present and its name as taken.
bool lexists(const Path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// symlink_status looks at the entry itself, so a link to a folder is refused here.
bool real_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  auto status = entry.symlink_status(ec);
  return !ec && fs::is_directory(status);
}

std::string lower_name(const std::string& name) { return lower_unicode(name); }

// The labels a skill gets from where it was found; the marker overrides both with "built-in" and
// "Brivane".
struct Root {
  Path folder;
  const char* scope;
  const char* source;
};

// Opens a file below an open folder without blocking (a FIFO or a device answers at once).
int open_below(int dir, const char* name) { return ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }

void scan_root(const Root& root, std::vector<AgentSkill>& out) {
  std::error_code ec;
  fs::directory_iterator it(root.folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    if (!real_folder(entry)) continue;
    const Path& dir = entry.path();
    // Everything of one skill is read through one open folder: an installer replacing the folder
    // meanwhile never mixes the old copy's file with the new one's marker.
    Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) continue;
    // The marker is looked at before SKILL.md, and a replaced copy loses its marker last: a copy
    // being removed is either still marked or already without its SKILL.md.
    bool builtin = ::faccessat(folder.get(), kBuiltinSkillMarker, F_OK, 0) == 0;
    // The temporary Fd lives until the end of the full expression, so the descriptor stays open
    // while the file is read and is closed right after.
    auto matter = read_skill_file(Fd(open_below(folder.get(), "SKILL.md")).get());
    // A skill without a name is not listed; an empty description is accepted.
    if (!matter || matter->name.empty()) continue;
    AgentSkill skill;
    skill.name = std::move(matter->name);
    skill.description = std::move(matter->description);
    skill.scope = builtin ? "built-in" : root.scope;
    skill.source = builtin ? "Brivane" : root.source;
    skill.path = memory::lossy_utf8(dir.native());
    struct stat st;
    // Only the presence of the name counts: with AT_SYMLINK_NOFOLLOW a link is enough, wherever it
    // points.
    skill.has_agent_metadata = ::fstatat(folder.get(), "agents/openai.yaml", &st, AT_SYMLINK_NOFOLLOW) == 0;
    out.push_back(std::move(skill));
  }
}

// Sixteen digits of four bits each use up the whole 64-bit value, lowest digit first. The text
// keeps the names of staging and moved-out folders apart.
std::string random_hex() {
  std::random_device device;
  std::uniform_int_distribution<std::uint64_t> pick;
  std::uint64_t value = pick(device);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (auto& c : text) {
    c = kDigits[value & 0xF];
    value >>= 4;
  }
  return text;
}

// Copies a folder: sub-folders (not links) alike, everything else as a file with its mode,
// following links. The first failure ends the copy.
bool copy_folder(const Path& from, const Path& to) {
  std::error_code ec;
  // create_directory also returns false when the folder already exists, so a copy never mixes with
  // earlier contents; `from` supplies the attributes of the new folder.
  if (!fs::create_directory(to, from, ec) || ec) return false;
  fs::directory_iterator it(from, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const auto& entry = *it;
    Path target = to / entry.path().filename();
    if (real_folder(entry)) {
      if (!copy_folder(entry.path(), target)) return false;
    } else if (!fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec) || ec) {
      return false;
    }
  }
  return true;
}

// Staging folders that an interrupted run left beside the skills folder.
void remove_stale_staging(const Path& agents) {
  std::error_code ec;
  fs::directory_iterator it(agents, ec);
  if (ec) return;
  // The paths are gathered first and removed afterwards, so the folder does not change under the
  // iterator.
  std::vector<Path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().native().starts_with(kStagingPrefix)) stale.push_back(it->path());
  }
  for (const auto& p : stale) fs::remove_all(p, ec);
}

// Removes a replaced copy (a link only as a link), its marker last.
void remove_old_copy(const Path& copy) {
  std::error_code ec;
  // is_directory follows links, so the link test must come first; otherwise the contents of the
  // folder a link points to would be emptied.
  if (!fs::is_symlink(copy, ec) && fs::is_directory(copy, ec)) {
    std::vector<Path> entries;
    for (fs::directory_iterator it(copy, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->path().filename() != kBuiltinSkillMarker) entries.push_back(it->path());
    for (const auto& e : entries) fs::remove_all(e, ec);
  }
  fs::remove_all(copy, ec);
}

// Builds the new copy completely, then swaps it in by renaming. Until the first rename nothing at
// the target has changed, so a failure up to there costs just the staging folder.
void install_one(const Path& source, const Path& target, const Path& agents, std::string_view version) {
  std::error_code ec;
  bool present = lexists(target);
  // This test follows a link at the target: a link to a marked folder counts as marked, and then
  // the link itself is moved out and replaced.
  if (present && !fs::exists(target / kBuiltinSkillMarker, ec)) return;  // the user's own

  Path staging = agents / (std::string(kStagingPrefix) + random_hex());
  // The marker is written after the copy has succeeded, so a finished marker stands for a complete
  // copy. It also goes in before the rename, as an unmarked target would count as the user's own
  // at the next start.
  if (!copy_folder(source, staging) || !write_file_atomic(staging / kBuiltinSkillMarker, version).empty()) {
    fs::remove_all(staging, ec);
    return;
  }
  if (!present) {
    fs::rename(staging, target, ec);
    if (ec) fs::remove_all(staging, ec);
    return;
  }
  // The old copy (or a link standing in its place) moves out only once the new one is complete;
  // removing it never follows a link.
  Path old = agents / (std::string(kStagingPrefix) + random_hex());
  // rename cannot replace a folder that has contents, so the old copy moves out first. Between the
  // two renames the skill is missing for a moment, but never half written.
  fs::rename(target, old, ec);
  if (ec) {
    fs::remove_all(staging, ec);
    return;
  }
  fs::rename(staging, target, ec);
  if (ec) {
    // Puts the earlier copy back when the new one could not take its place.
    fs::rename(old, target, ec);
    fs::remove_all(staging, ec);
    return;
  }
  remove_old_copy(old);
}

}  // namespace

Json to_json(const AgentSkill& s) {
  Json j = Json::object();
  j["name"] = s.name;
  j["description"] = s.description;
  j["scope"] = s.scope;
  j["source"] = s.source;
  j["path"] = s.path;
  j["has_agent_metadata"] = s.has_agent_metadata;
  return j;
}

// A small state machine: the first line decides whether there is front matter at all, and later
// lines set values until the closing "---". After that every call returns false and changes
// nothing.
bool FrontMatterReader::line(std::string_view text) {
  if (closed_) return false;
  std::string_view line = memory::trim(text);
  if (first_) {
    first_ = false;
    matter_.opened = line == "---";
    // Without an opening "---" the reader closes at once, so a "name:" line further down in plain
    // text is never picked up.
    closed_ = !matter_.opened;
    return matter_.opened;
  }
  if (line == "---") {
    closed_ = true;
    return false;
  }
  if (line.starts_with("name:"))
    matter_.name = skill_value(line.substr(5));
  else if (line.starts_with("description:"))
    matter_.description = skill_value(line.substr(12));
  return true;
}

SkillFrontMatter parse_skill_front_matter(std::string_view text) {
  FrontMatterReader reader;
  while (true) {
    size_t nl = text.find('\n');
    // Without a line feed `nl` is npos and substr takes the whole rest, so the last line is fed
    // too; an empty text is fed as one empty line.
    if (!reader.line(text.substr(0, nl)) || nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return reader.result();
}

std::optional<SkillFrontMatter> read_skill_file(const Path& file) {
  return read_skill_file(Fd(open_below(AT_FDCWD, file.c_str())).get());
}

std::optional<SkillFrontMatter> read_skill_file(int fd) {
  struct stat st;
  // The type is tested on the open descriptor, so it holds for the very file that is read, even if
  // the path is replaced meanwhile.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  FrontMatterReader reader;
  bool in_matter = true;  // lines still go to the reader
  std::string pending;    // the current line, or (after the front matter) a cut-off character
  std::array<char, 64 * 1024> buf;
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A signal can interrupt a read before any data arrives; that is no failure, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    while (in_matter && !chunk.empty()) {
      size_t nl = chunk.find('\n');
      // A line may span two blocks: if one ends in "na" and the next begins with "me: x",
      // `pending` joins them before the reader sees the line.
      pending.append(chunk.substr(0, nl));
      if (nl == std::string_view::npos) {
        chunk = {};
        break;
      }
      chunk.remove_prefix(nl + 1);
      // A line can be checked by itself because a line feed byte never occurs inside a multi-byte
      // UTF-8 character.
      if (!valid_utf8(pending)) return std::nullopt;
      in_matter = reader.line(pending);
      pending.clear();
      if (!reader.result().opened) return std::nullopt;  // no front matter: nothing to list
    }
    if (in_matter) continue;
    // Past the front matter the rest is only checked as UTF-8, a chunk at a time.
    pending.append(chunk);
    // A block may end inside a character. If two of the three bytes of "…" have arrived, those two
    // stay in `pending` and are checked along with the next block.
    size_t whole = pending.size() - incomplete_utf8_tail(pending);
    if (!valid_utf8(std::string_view(pending).substr(0, whole))) return std::nullopt;
    pending.erase(0, whole);
  }
  // What remains is a last line without a line feed or a character that was never completed; the
  // latter makes the file invalid.
  if (!valid_utf8(pending)) return std::nullopt;
  if (in_matter) reader.line(pending);
  if (!reader.result().opened) return std::nullopt;
  return reader.result();
}

std::vector<AgentSkill> list_agent_skills(const std::optional<Path>& home, const std::optional<Path>& project) {
  std::vector<Root> roots;
  if (home) {
    roots.push_back({*home / ".agents" / "skills", "global", "Agents"});
    roots.push_back({*home / ".codex" / "skills", "global", "Codex"});
    // Listed as a root of its own because scan_root does not descend: the scan of the parent looks
    // at ".system" only as a possible skill folder.
    roots.push_back({*home / ".codex" / "skills" / ".system", "system", "Codex system"});
  }
  if (project) {
    roots.push_back({*project / ".agents" / "skills", "project", "Project agents"});
    roots.push_back({*project / ".codex" / "skills", "project", "Project Codex"});
  }
  std::vector<AgentSkill> skills;
  for (const auto& root : roots) scan_root(root, skills);

  std::vector<std::pair<std::string, AgentSkill>> keyed;
  keyed.reserve(skills.size());
  // The lower-cased key is worked out once per skill, not at every comparison. It is complete
  // before emplace_back moves the skill away.
  for (auto& s : skills) keyed.emplace_back(lower_name(s.name), std::move(s));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    // Scopes compare as text, which puts "built-in" first, then "global", "project" and "system".
    if (a.second.scope != b.second.scope) return a.second.scope < b.second.scope;
    if (a.second.source != b.second.source) return a.second.source < b.second.source;
    return a.first < b.first;
  });
  std::vector<AgentSkill> sorted;
  for (auto& [key, skill] : keyed)
    if (sorted.empty() || sorted.back().path != skill.path) sorted.push_back(std::move(skill));
  return sorted;
}

void install_builtin_skills(const Path& source_root, const Path& home, std::string_view version) {
  std::error_code ec;
  Path agents = home / ".agents";
  Path target_root = agents / "skills";
  fs::create_directories(target_root, ec);
  if (ec || !fs::is_directory(target_root, ec)) return;
  // Must run before the loop below, as it removes every folder with the staging prefix, including
  // any that install_one would be using.
  remove_stale_staging(agents);

  fs::directory_iterator it(source_root, ec);
  if (ec) return;
  std::vector<Path> sources;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const Path& p = it->path();
    if (fs::is_directory(p, ec) && lexists(p / "SKILL.md")) sources.push_back(p);
  }
  // Each skill is installed by itself, so one that fails does not keep the others from being
  // updated.
  for (const auto& source : sources) install_one(source, target_root / source.filename(), agents, version);
}

std::optional<Path> builtin_skills_folder() {
  std::error_code ec;
  Path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // For an executable /opt/x/bin/app the candidates are /opt/x/bin/builtin-skills and then
  // /opt/x/share/brivane/builtin-skills.
  for (Path candidate : {exe.parent_path() / "builtin-skills",
                         exe.parent_path().parent_path() / "share" / "brivane" / "builtin-skills"})
    if (fs::is_directory(candidate, ec)) return candidate;
  return std::nullopt;
}

void install_builtin_skills() {
  auto home = agent_home_folder();
  auto source = builtin_skills_folder();
  if (home && source) install_builtin_skills(*source, *home, BRIVANE_VERSION);
}

std::vector<CommandRow> agent_skill_commands() {
  using K = ArgKind;
  auto body = [](App&, const Args& a) {
    // An empty project path names no folder (it would make the project roots relative ones).
    std::optional<Path> project;
    if (auto text = a.optional_text("projectPath"); text && !text->empty()) project = Path(*text);
    // Started as an array so that an empty list is answered as [] and not as null.
    Json list = Json::array();
    for (const auto& skill : list_agent_skills(agent_home_folder(), project)) list.push_back(to_json(skill));
    return Answer::ok(std::move(list));
  };
  return {{"list_agent_skills", Mode::Sync, {{"projectPath", K::OptionalText}}, body}};
}

}  // namespace brivane
