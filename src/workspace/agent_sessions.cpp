// The agent session readers: walk the log folders, read the newest logs, list their sessions.
#include "workspace/agent_sessions.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "shell/app_data.hpp"
#include "shell/text_utf8.hpp"

namespace brivane {

namespace {

// The cap falls before the logs are read and before the folder filter, so a filtered list covers
// just the sessions among the 120 newest logs.
constexpr std::size_t kMaxSessionFiles = 120;
// Counted in code points, not bytes, so a title in a non-Latin script may take several times as
// many bytes.
constexpr std::size_t kMaxTitleChars = 120;
// Stands in when the caller gives no limit; an explicit limit of 0 is honoured and yields an empty
// list.
constexpr std::uint64_t kDefaultLimit = 60;

using Path = std::filesystem::path;

// The code point at `i` (valid UTF-8) and the index after it.
UChar32 next_char(std::string_view s, std::size_t& i) {
  // U8_NEXT works on signed 32-bit offsets, hence the casts. It always moves past at least one
  // byte, which is what makes the loop in normalize_session_title end.
  UChar32 c;
  std::int32_t pos = static_cast<std::int32_t>(i);
  U8_NEXT(s.data(), pos, static_cast<std::int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

// A user text can be a title when, trimmed, it is not empty and does not begin with "<" (the
// tools' own injected context does).
bool usable_title(std::string_view text) {
  // Trimming comes first so that a text with blanks or line breaks before the "<" is turned down
  // as well.
  auto t = trim(text);
  return !t.empty() && t.front() != '<';
}

// The pointer leads into `v` and is good only while that value lives unchanged. Null means no
// object or no such key; a key holding JSON null still gives a pointer.
const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// A missing key and a value of another type both come back as null, so callers need a single test
// and get_ptr never meets a wrong type.
const std::string* string_member(const Json& v, const char* key) {
  const Json* m = member(v, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

// A file that cannot be examined, or is dated before 1970, counts as 0 and so sorts behind the
// dated ones instead of failing the list.
std::uint64_t modified_seconds(const Path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// The last dot decides and case matters: "a.jsonl" passes, while "a.jsonl.bak", "a.JSONL" and a
// bare ".jsonl" (dot at index 0) do not.
bool has_jsonl_extension(const std::string& name) {
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "jsonl") == 0;
}

// The JSON values of a log, one per line; lines that are empty or no complete JSON are skipped.
std::vector<Json> read_json_lines(const std::string& text) {
  std::vector<Json> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    std::string_view line(text.data() + start, end - start);
    // A carriage return belongs to the line break only when a line feed follows; on an unfinished
    // last line it stays, where JSON takes it as white space.
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      // With exceptions turned off, a bad line becomes a discarded value. A last line that the
      // agent is still writing thus costs that one entry, not the whole session.
      Json v = Json::parse(line.begin(), line.end(), nullptr, false);
      if (!v.is_discarded()) lines.push_back(std::move(v));
    }
    // Without a line feed this was the last line; going on would wrap `start` round to 0 and read
    // the text again.
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The text of a Codex message's content: an array's string `text` members joined by one blank,
// or the string itself.
std::string codex_content_text(const Json* content) {
  if (!content) return {};
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return {};
  std::string text;
  bool first = true;
  for (const auto& element : *content) {
    // Elements that are no objects, or have no string `text`, are passed over and add no blank
    // either.
    const std::string* t = string_member(element, "text");
    if (!t) continue;
    if (!first) text += ' ';
    text += *t;
    first = false;
  }
  return text;
}

// The id a Codex log's file name ends in: the last five "-" pieces of the name without ".jsonl".
std::optional<std::string> codex_id_from_name(const std::string& name) {
  // The id may end up in the JSON answer, and a file name, unlike the log text, has not been
  // checked as UTF-8 yet.
  if (!valid_utf8(name)) return std::nullopt;
  std::string stem = name;
  if (stem.size() >= 6 && stem.compare(stem.size() - 6, 6, ".jsonl") == 0) stem.resize(stem.size() - 6);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    auto dash = stem.find('-', start);
    pieces.push_back(stem.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  // An id of the 8-4-4-4-12 form is itself cut into five pieces by its dashes, so whatever
  // precedes it in the name, dates included, falls away.
  if (pieces.size() < 5) return std::nullopt;
  std::string id = pieces[pieces.size() - 5];
  for (std::size_t i = pieces.size() - 4; i < pieces.size(); ++i) {
    id += '-';
    id += pieces[i];
  }
  // The five pieces and four dashes must give 8+4+4+4+12+4 = 36 characters. Only the length is
  // tested, not whether they are hexadecimal digits.
  if (id.size() != 36) return std::nullopt;
  return id;
}

// One pass over the entries fills the session; for id, cwd and title the first usable value wins.
// The session is dropped only when neither the entries nor the file name give an id.
std::optional<AgentSession> read_codex_log(const Path& file, const std::string& text) {
  AgentSession s;
  s.agent = "codex";
  std::string title;
  for (const Json& line : read_json_lines(text)) {
    const Json* payload = member(line, "payload");
    // Fields may sit inside `payload` or directly on the line, and both shapes are read alike. If
    // `payload` is there but is no object, the line is skipped.
    const Json& entry = payload ? *payload : line;
    if (!entry.is_object()) continue;
    if (s.id.empty())
      if (const std::string* id = string_member(entry, "id"); id && id->size() == 36) s.id = *id;
    if (s.cwd.empty())
      if (const std::string* cwd = string_member(entry, "cwd"); cwd && !cwd->empty()) s.cwd = *cwd;
    const std::string* type = string_member(entry, "type");
    const std::string* role = string_member(entry, "role");
    if (!type || *type != "message" || !role || (*role != "user" && *role != "assistant")) continue;
    ++s.message_count;
    if (*role == "user" && title.empty()) {
      // An unusable text leaves `title` empty, so the next user message is tried; the message is
      // counted either way.
      std::string candidate = codex_content_text(member(entry, "content"));
      if (usable_title(candidate)) title = std::move(candidate);
    }
  }
  if (s.id.empty()) {
    auto id = codex_id_from_name(file.filename().string());
    if (!id) return std::nullopt;
    s.id = *id;
  }
  s.title = normalize_session_title(title.empty() ? "(no messages)" : title);
  return s;
}

// The caller supplies the id from the file name, so unlike read_codex_log this one always returns
// a session, even for a log without messages.
AgentSession read_claude_log(std::string id, const std::string& text) {
  AgentSession s;
  s.agent = "claude";
  s.id = std::move(id);
  std::string summary, user_text;
  for (const Json& line : read_json_lines(text)) {
    if (!line.is_object()) continue;
    if (s.cwd.empty())
      if (const std::string* cwd = string_member(line, "cwd"); cwd && !cwd->empty()) s.cwd = *cwd;
    const std::string* type = string_member(line, "type");
    if (!type) continue;
    // The first non-empty summary is kept. Summary lines do not count as messages, because the
    // type test that follows ends their turn.
    if (*type == "summary" && summary.empty())
      if (const std::string* sum = string_member(line, "summary"); sum && !sum->empty()) summary = *sum;
    if (*type != "user" && *type != "assistant") continue;
    ++s.message_count;
    if (*type == "user" && user_text.empty()) {
      const Json* message = member(line, "message");
      // Content that is not a plain string, such as an array of parts, still counts as a message
      // but cannot become the title.
      const std::string* content = message ? string_member(*message, "content") : nullptr;
      if (content && usable_title(*content)) user_text = *content;
    }
  }
  const std::string& title = !summary.empty() ? summary : user_text;
  s.title = normalize_session_title(title.empty() ? "(no messages)" : title);
  return s;
}

// Both stat calls follow links, so a folder can be reached by several paths. Device and inode
// number identify it whatever the path, and a second arrival ends here, which stops loops of
// links.
void walk(const Path& folder, std::vector<Path>& files, std::set<std::pair<dev_t, ino_t>>& walked) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !walked.emplace(st.st_dev, st.st_ino).second) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  // The names are gathered and the folder closed before descending, so a deep tree does not hold
  // one open descriptor per level.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  for (const auto& name : names) {
    Path entry = folder / name;
    struct stat es {};
    // An entry that stat cannot reach, such as a dangling link, is still judged by its name; if
    // listed, it gets date 0 and drops out when reading fails.
    if (::stat(entry.c_str(), &es) == 0 && S_ISDIR(es.st_mode))
      walk(entry, files, walked);
    else if (has_jsonl_extension(name))
      files.push_back(std::move(entry));
  }
}

}  // namespace

Json to_json(const AgentSession& s) {
  return Json{{"id", s.id},   {"agent", s.agent},       {"title", s.title},
              {"cwd", s.cwd}, {"modified", s.modified}, {"message_count", s.message_count}};
}

std::optional<Path> agent_home_folder() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    // An empty or relative value names no home: the agent tools' folders would become folders
    // relative to wherever the program was started.
    const char* value = std::getenv(name);
    // An unusable USERPROFILE does not end the search: HOME is tried next, under the same
    // conditions.
    if (value && valid_utf8(value) && Path(value).is_absolute()) return Path(value);
  }
  return std::nullopt;
}

void collect_jsonl_files(const Path& folder, std::vector<Path>& files) {
  // The record of walked folders lasts for one call, so two calls on overlapping folders may
  // append the same file twice.
  std::set<std::pair<dev_t, ino_t>> walked;
  walk(folder, files, walked);
}

std::vector<Path> newest_session_files(std::vector<Path> files) {
  std::vector<std::pair<std::uint64_t, Path>> dated;
  dated.reserve(files.size());
  // Each date is read once, before sorting, so a log written meanwhile cannot make the comparisons
  // contradict each other. std::move is a mere cast here: modified_seconds still sees the path
  // before emplace_back takes it.
  for (auto& f : files) dated.emplace_back(modified_seconds(f), std::move(f));
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (dated.size() > kMaxSessionFiles) dated.resize(kMaxSessionFiles);
  std::vector<Path> newest;
  for (auto& [when, f] : dated) newest.push_back(std::move(f));
  return newest;
}

std::string normalize_session_title(std::string_view text) {
  std::string one_line(text);
  // Each character is replaced on its own, so a CR LF pair becomes two blanks.
  std::replace(one_line.begin(), one_line.end(), '\r', ' ');
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  std::string_view trimmed = trim(one_line);
  std::size_t chars = 0, i = 0;
  while (i < trimmed.size() && chars < kMaxTitleChars) {
    next_char(trimmed, i);
    ++chars;
  }
  // Text left over means the limit was hit: 121 characters become 120 and the ellipsis, exactly
  // 120 stay as they are. The cut falls between code points, so the result remains valid UTF-8.
  if (i < trimmed.size()) return std::string(trimmed.substr(0, i)) + "\xE2\x80\xA6";
  return std::string(trimmed);
}

// "C:\Work\" and "c:/work" both give "c:/work". A path made of slashes alone gives an empty key,
// which list_agent_sessions takes as no filter.
std::string normalize_cwd(std::string_view path) {
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  while (!key.empty() && key.back() == '/') key.pop_back();
  return lower_unicode(key);
}

// `key` must already have come through normalize_cwd, since only the session's side is normalized
// here.
void filter_sessions_by_cwd(std::vector<AgentSession>& sessions, const std::string& key) {
  std::erase_if(sessions, [&key](const AgentSession& s) { return normalize_cwd(s.cwd) != key; });
}

AgentSessionList list_agent_sessions(const std::string& agent, const std::optional<std::string>& cwd,
                                     std::optional<std::uint64_t> limit) {
  AgentSessionList result;
  auto home = agent_home_folder();
  if (!home) {
    result.error = "Cannot locate home directory";
    return result;
  }
  Path root;
  if (agent == "codex")
    root = *home / ".codex" / "sessions";
  else if (agent == "claude")
    root = *home / ".claude" / "projects";
  else
    return result;

  std::vector<Path> files;
  collect_jsonl_files(root, files);
  for (const Path& file : newest_session_files(std::move(files))) {
    std::optional<std::string> claude_id;
    if (agent == "claude") {
      // The log's name without its extension is the session id: "abc.jsonl" gives "abc".
      claude_id = file.stem().string();
      if (!valid_utf8(*claude_id)) continue;
    }
    std::string text;
    // read_whole_file returns an error text, empty on success. A log that vanished or is not UTF-8
    // is left out without failing the list.
    if (!read_whole_file(file, text).empty() || !valid_utf8(text)) continue;
    std::optional<AgentSession> session =
        agent == "codex" ? read_codex_log(file, text) : read_claude_log(std::move(*claude_id), text);
    if (!session) continue;
    // The date is read again because the log may have grown since newest_session_files looked;
    // that is why the sessions are sorted once more below.
    session->modified = modified_seconds(file);
    result.sessions.push_back(std::move(*session));
  }

  if (cwd) {
    std::string key = normalize_cwd(*cwd);
    if (!key.empty()) filter_sessions_by_cwd(result.sessions, key);
  }
  std::stable_sort(result.sessions.begin(), result.sessions.end(),
                   [](const AgentSession& a, const AgentSession& b) { return a.modified > b.modified; });
  // The limit applies after filter and sort, so it counts matching sessions and keeps the newest
  // of them.
  std::uint64_t cut = limit.value_or(kDefaultLimit);
  if (result.sessions.size() > cut) result.sessions.resize(static_cast<std::size_t>(cut));
  return result;
}

std::vector<CommandRow> agent_session_commands() {
  using K = ArgKind;
  auto body = [](App&, const Args& a) {
    auto list = list_agent_sessions(a.text("agent"), a.optional_text("cwd"), a.optional_number("limit"));
    if (list.error) return Answer::fail(*list.error);
    Json sessions = Json::array();
    for (const auto& s : list.sessions) sessions.push_back(to_json(s));
    return Answer::ok(std::move(sessions));
  };
  return {{"list_agent_sessions", Mode::Sync, {{"agent", K::Text}, {"cwd", K::OptionalText}, {"limit", K::OptionalCount}}, body}};
}

}  // namespace brivane
