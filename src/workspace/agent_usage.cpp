// The usage queries: rate limits from the Codex CLI logs, token sums from the Claude Code logs,
// and the two questions to the agent vendor's services.
#include "workspace/agent_usage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>

#include "platform/http_client.hpp"
#include "shell/app_data.hpp"
#include "workspace/agent_sessions.hpp"

namespace brivane {

namespace {

using Path = std::filesystem::path;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The sum is compared by way of the room left, since kMax - b cannot wrap: with a = kMax - 1 and b
// = 2, a exceeds kMax - 2 and the result stays at kMax.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// Digits with an optional leading "+"; nothing when empty, anything else, or above 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  // One sign is removed, so "+05" gives 5, while "+" alone is empty afterwards and "++5" fails at
  // the second sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Both builtins return true on overflow, so a number too large is refused instead of wrapping
    // to a small one.
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

// The first `n` pieces of `s` split at `sep` (fewer when there are fewer).
std::vector<std::string_view> first_pieces(std::string_view s, char sep, std::size_t n) {
  // "a-b-c-d" split for three gives "a", "b" and "c"; the rest is dropped. An empty text gives one
  // empty piece, which parse_unsigned then refuses.
  std::vector<std::string_view> pieces;
  while (pieces.size() < n) {
    auto at = s.find(sep);
    pieces.push_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return pieces;
}

// A century year counts only when divisible by 400: 2000 was a leap year, 1900 was not.
bool leap_year(std::uint64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// Leap years from year 1 up to and including `y`.
std::uint64_t leaps_through(std::uint64_t y) { return y / 4 - y / 100 + y / 400; }

// Takes and returns pointers so that lookups can be nested: a missing step gives null, and null
// passes through the next call. The result points into `v`.
const Json* member(const Json* v, const char* key) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

// Accepts null, so the outcome of a member lookup can be tested directly.
bool is_string(const Json* v, std::string_view text) {
  return v && v->is_string() && v->get_ref<const std::string&>() == text;
}

// A non-negative JSON integer, else 0.
std::uint64_t count_of(const Json* v) {
  if (!v) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // The parser stores non-negative whole numbers as unsigned; this branch takes signed values.
  // Negative numbers, fractions, strings and null all end as 0.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return 0;
}

// Opens a regular file for reading without blocking on a FIFO or device; -1 otherwise.
int open_regular(const Path& file) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer. The type is then tested on the
  // descriptor itself, so it belongs to the file that gets read.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Hands every line of a log to `on_line` (line feeds split, a carriage return before one removed),
// reading a block at a time. False when the file cannot be read or is not UTF-8: the caller then
// drops what the lines gave.
template <typename OnLine>
bool read_log_lines(const Path& file, OnLine&& on_line) {
  int fd = open_regular(file);
  if (fd < 0) return false;
  constexpr std::size_t kBlock = 1 << 20;
  // Holds the unfinished line of earlier blocks followed by the newest block; `start` marks where
  // the first line not yet handed out begins.
  std::string buffer;
  std::size_t start = 0;
  bool ok = true;
  // Returns false only for a line that is not UTF-8, which ends the reading. Empty lines are
  // passed over. `ended` tells whether a line feed followed, as only then is the carriage return
  // part of the line break.
  auto take = [&](std::string_view line, bool ended) {
    if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!valid_utf8(line)) return false;
    if (!line.empty()) on_line(line);
    return true;
  };
  for (;;) {
    // Lines already handed out are cut off once per block rather than one at a time, which would
    // shift the rest of the buffer for every line.
    if (start > 0) {
      buffer.erase(0, start);
      start = 0;
    }
    std::size_t have = buffer.size();
    buffer.resize(have + kBlock);
    ssize_t n = ::read(fd, buffer.data() + have, kBlock);
    // Tested before the cast, which would turn -1 into a huge size. Leaving by break instead of
    // return lets the descriptor be closed below.
    if (n < 0) {
      ok = false;
      break;
    }
    // Shrinks the buffer to what actually arrived, so the unused part of the block is not searched
    // as if it were text.
    buffer.resize(have + static_cast<std::size_t>(n));
    if (n == 0) {
      // At the end of the file the buffer holds at most one line, the last one when it lacks a
      // line feed.
      if (!buffer.empty()) ok = take(buffer, false);
      break;
    }
    // What came before `have` was already searched without finding a line feed, so a long line is
    // not scanned again from its start with every block.
    std::size_t search = have;
    for (;;) {
      auto nl = buffer.find('\n', search);
      if (nl == std::string::npos) break;
      // The view points into `buffer` and is good only during this call; `on_line` must copy
      // whatever it wants to keep.
      if (!take(std::string_view(buffer.data() + start, nl - start), true)) {
        ok = false;
        break;
      }
      start = search = nl + 1;
    }
    if (!ok) break;
  }
  ::close(fd);
  return ok;
}

// Gives a discarded value for bad JSON instead of throwing, so callers must test is_discarded
// before using it.
Json parse_line(std::string_view line) { return Json::parse(line.begin(), line.end(), nullptr, false); }

// Only the exact ending after the last dot counts, and a name that is nothing but ".jsonl" is
// refused, its dot being at index 0.
bool has_jsonl_extension(const std::string& name) {
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "jsonl") == 0;
}

// The entries of a folder, "." and ".." left out; empty when it cannot be listed.
std::vector<std::string> folder_entries(const Path& folder) {
  // The names are copied out and the folder closed before the caller opens anything below it.
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

// lstat looks at the entry itself, so links to folders are left out here, unlike in
// collect_jsonl_files, which follows them.
bool is_folder_not_link(const Path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- Codex ----

struct CodexChoice {
  // Time in milliseconds of the event that `limits` came from; the two are always set together.
  // Starting at 0 lets any event after 1970 began win.
  std::uint64_t latest = 0;
  std::optional<CodexRateLimits> limits;
};

// Replaces the choice when the line is a token-count event with limits and is newer than the one
// held. Every other line leaves the choice as it was.
void take_codex_line(std::string_view line, std::uint64_t now_s, CodexChoice& choice) {
  // A token-count event names "token_count" literally, or spells something with an escape.
  if (line.find("token_count") == std::string_view::npos && line.find('\\') == std::string_view::npos) return;
  Json v = parse_line(line);
  if (v.is_discarded() || !is_string(member(&v, "type"), "event_msg")) return;
  const Json* payload = member(&v, "payload");
  if (!is_string(member(payload, "type"), "token_count")) return;
  const Json* stamp = member(&v, "timestamp");
  if (!stamp || !stamp->is_string()) return;
  auto time = parse_iso_timestamp_ms(stamp->get_ref<const std::string&>());
  // Strictly later wins, so of two events with the same time the one read first stays. Lines and
  // files may therefore come in any order of time.
  if (!time || *time <= choice.latest) return;
  const Json* limits = member(payload, "rate_limits");
  // A newer event without limits is ignored and `latest` stays unchanged, so an earlier event that
  // does have limits remains the answer.
  if (!limits || !limits->is_object()) return;
  // A window that is missing altogether gives 0 for both values, since member and count_of pass
  // null through.
  auto window = [&](const char* key, double& pct, std::uint64_t& resets) {
    const Json* w = member(limits, key);
    resets = count_of(member(w, "resets_at"));
    const Json* used = member(w, "used_percent");
    double value = used && used->is_number() ? used->get<double>() : 0.0;
    // A window whose reset time has passed counts as unused: with resets_at 2000 and now 2001, a
    // logged 80 percent becomes 0, while the reset time is still reported.
    pct = resets > now_s ? value : 0.0;
  };
  CodexRateLimits r;
  window("primary", r.session_pct, r.session_resets_at);
  window("secondary", r.weekly_pct, r.weekly_resets_at);
  choice.limits = r;
  choice.latest = *time;
}

// ---- Claude ----

struct ClaudeWindows {
  // The earliest time, in milliseconds, that still belongs to each window. The 7-day start is
  // never later than the 24-hour one, nor that one than the 5-hour one.
  std::uint64_t start_5h, start_24h, start_7d;
};

// `usage` may be null: each lookup then gives 0 and the sums stay as they are.
void add_usage(TokenUsage& sum, const Json* usage) {
  sum.input = saturating_add(sum.input, count_of(member(usage, "input_tokens")));
  sum.output = saturating_add(sum.output, count_of(member(usage, "output_tokens")));
  sum.cache_read = saturating_add(sum.cache_read, count_of(member(usage, "cache_read_input_tokens")));
  sum.cache_write = saturating_add(sum.cache_write, count_of(member(usage, "cache_creation_input_tokens")));
}

void add_prompt(std::uint32_t& n) {
  // Stops at the largest value, where a further increment would wrap to 0.
  if (n < std::numeric_limits<std::uint32_t>::max()) ++n;
}

// Adds one log line to every window it falls in. As the windows are nested, a line from an hour
// ago counts in all three and one from two days ago in the 7-day sums alone.
void take_claude_line(std::string_view line, const ClaudeWindows& w, ClaudeUsageStats& s) {
  Json v = parse_line(line);
  if (v.is_discarded()) return;
  const Json* stamp = member(&v, "timestamp");
  // A missing or unreadable timestamp counts as 0, which normally lies before the 7-day window, so
  // the line is dropped.
  std::uint64_t time = 0;
  if (stamp && stamp->is_string()) time = parse_iso_timestamp_ms(stamp->get_ref<const std::string&>()).value_or(0);
  // The longest window is tested first: what is too old for it is too old for the shorter ones as
  // well.
  if (time < w.start_7d) return;
  const Json* type = member(&v, "type");
  const Json* message = member(&v, "message");
  if (is_string(type, "assistant")) {
    const Json* usage = member(message, "usage");
    add_usage(s.session_7d, usage);
    if (time >= w.start_24h) add_usage(s.session_24h, usage);
    if (time >= w.start_5h) add_usage(s.session_5h, usage);
  } else if (is_string(type, "user")) {
    const Json* content = member(message, "content");
    // Only a user entry whose content is a plain string counts as a prompt; one whose content is
    // an array of parts does not.
    if (!content || !content->is_string()) return;
    add_prompt(s.prompts_7d);
    if (time >= w.start_24h) add_prompt(s.prompts_24h);
    if (time >= w.start_5h) add_prompt(s.prompts_5h);
  }
}

// Joins the sums of one finished file to the total, with the same upper stops as the single
// additions. The user name is not touched.
void add_stats(ClaudeUsageStats& into, const ClaudeUsageStats& from) {
  auto add = [](TokenUsage& a, const TokenUsage& b) {
    a.input = saturating_add(a.input, b.input);
    a.output = saturating_add(a.output, b.output);
    a.cache_read = saturating_add(a.cache_read, b.cache_read);
    a.cache_write = saturating_add(a.cache_write, b.cache_write);
  };
  add(into.session_5h, from.session_5h);
  add(into.session_24h, from.session_24h);
  add(into.session_7d, from.session_7d);
  auto add32 = [](std::uint32_t& a, std::uint32_t b) {
    // Compares with the room left before adding: with a at 4294967290 and b at 10 the room is 5,
    // so the sum stays at 4294967295.
    a = b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
  };
  add32(into.prompts_5h, from.prompts_5h);
  add32(into.prompts_24h, from.prompts_24h);
  add32(into.prompts_7d, from.prompts_7d);
}

// ---- HTTP ----

constexpr std::size_t kMaxBody = 1 << 20;

// Either `error` is set and the status remains 0, or a response came and its status, good or bad,
// is left for the caller to judge.
struct HttpReply {
  long status = 0;
  std::string body;
  std::optional<std::string> error;  // no response came
};

// One GET: 10 s, redirects not followed, the body capped at 1 MiB.
HttpReply http_get(const std::string& url, const std::vector<std::string>& headers) {
  HttpOptions options;
  options.headers = {"Accept: application/json"};
  options.headers.insert(options.headers.end(), headers.begin(), headers.end());
  options.timeout = std::chrono::seconds(10);
  auto answer = http_get_text(url, options, kMaxBody);
  HttpReply reply;
  if (!answer.result.ok()) {
    // `stopped` means the transfer was ended because the body passed the limit, so it gets a text
    // of its own in place of the client's error.
    reply.error = answer.result.stopped ? "the response body is larger than 1 MiB" : answer.result.error;
  } else {
    reply.status = answer.result.status;
    reply.body = std::move(answer.body);
  }
  return reply;
}

// A text that dumps safely: bytes that are not UTF-8 become U+FFFD.
Json text_value(const std::string& text) {
  if (valid_utf8(text)) return text;
  // Dumping with the replace handler swaps the bad bytes, and parsing the dump again gives a
  // string value that later dumps accept; the default handler would throw on such bytes.
  return Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A reset time that is missing, null or not a string becomes nothing, which does not fail the
// query.
std::optional<std::string> window_resets_at(const Json* window) {
  const Json* r = member(window, "resets_at");
  if (r && r->is_string()) return r->get<std::string>();
  return std::nullopt;
}

// The keys are tried in the given order, and one that holds null or anything but an object is
// passed over in favour of the next.
const Json* first_object(const Json& answer, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json* w = member(&answer, key);
    if (w && w->is_object()) return w;
  }
  return nullptr;
}

UsageServices& services_record() {
  // One record for the whole process, created at first use. usage_services reads it, and
  // use_test_usage_services_from_env is the one place here that changes it.
  static UsageServices services;
  return services;
}

}  // namespace

// Days since 1970-01-01. For 2024-03-01: 54 years of 365 days are 19710, 13 leap days before 2024
// make 19723, January and the leap February add 60, and day 1 adds 0, giving 19783.
std::optional<std::uint64_t> days_from_civil(std::uint64_t year, std::uint64_t month, std::uint64_t day) {
  // The result is unsigned and has no way to express days before 1970.
  if (year < 1970) return std::nullopt;
  std::uint64_t days;
  if (__builtin_mul_overflow(year - 1970, 365u, &days)) return std::nullopt;
  days += leaps_through(year - 1) - leaps_through(1969);  // cannot overflow: leaps are under a quarter
  if (days < leaps_through(year - 1) - leaps_through(1969)) return std::nullopt;
  static constexpr std::array<std::uint64_t, 12> kMonthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::uint64_t before = 0;
  // Adds the months before this one, with the leap day once February is past. The month's range is
  // not checked: 0 counts like January, and anything above 12 adds one full year of days.
  for (std::uint64_t m = 1; m < month && m <= 12; ++m) before += kMonthDays[m - 1] + (m == 2 && leap_year(year) ? 1 : 0);
  // Days count from 0 here; day 0 is treated like day 1, as subtracting would wrap to a huge
  // number.
  std::uint64_t day_index = day == 0 ? 0 : day - 1;
  if (__builtin_add_overflow(days, before, &days) || __builtin_add_overflow(days, day_index, &days))
    return std::nullopt;
  return days;
}

std::optional<std::uint64_t> parse_iso_timestamp_ms(std::string_view text) {
  while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  auto t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  std::string_view date = text.substr(0, t);
  std::string_view time = text.substr(t + 1);
  // The fraction is dropped, so although the result is in milliseconds it is always a multiple of
  // 1000, and events within the same second compare as equal.
  time = time.substr(0, time.find('.'));
  auto d = first_pieces(date, '-', 3);
  auto h = first_pieces(time, ':', 3);
  // All six fields are needed: "12:30" without seconds gives nothing.
  if (d.size() < 3 || h.size() < 3) return std::nullopt;
  std::array<std::uint64_t, 6> n{};
  // Indexes 0 to 2 take year, month and day, 3 to 5 hour, minute and second. One field that is no
  // plain number refuses the whole timestamp.
  for (std::size_t i = 0; i < 6; ++i) {
    auto v = parse_unsigned(i < 3 ? d[i] : h[i - 3]);
    if (!v) return std::nullopt;
    n[i] = *v;
  }
  auto days = days_from_civil(n[0], n[1], n[2]);
  if (!days) return std::nullopt;
  std::uint64_t s, part;
  // Every step is checked for overflow, since the fields may be any 64-bit numbers.
  // 1970-01-02T00:00:01Z gives 1 * 86400 + 1 = 86401 seconds, so 86401000.
  if (__builtin_mul_overflow(*days, 86400u, &s)) return std::nullopt;
  if (__builtin_mul_overflow(n[3], 3600u, &part) || __builtin_add_overflow(s, part, &s)) return std::nullopt;
  if (__builtin_mul_overflow(n[4], 60u, &part) || __builtin_add_overflow(s, part, &s)) return std::nullopt;
  if (__builtin_add_overflow(s, n[5], &s) || __builtin_mul_overflow(s, 1000u, &s)) return std::nullopt;
  return s;
}

Json to_json(const CodexRateLimits& l) {
  return Json{{"session_pct", l.session_pct},
                                {"weekly_pct", l.weekly_pct},
                                {"session_resets_at", l.session_resets_at},
                                {"weekly_resets_at", l.weekly_resets_at}};
}

Json to_json(const TokenUsage& u) {
  return Json{
      {"input", u.input}, {"output", u.output}, {"cache_read", u.cache_read}, {"cache_write", u.cache_write}};
}

Json to_json(const ClaudeUsageStats& s) {
  return Json{{"username", s.username},        {"session_5h", to_json(s.session_5h)},
                                {"session_24h", to_json(s.session_24h)}, {"session_7d", to_json(s.session_7d)},
                                {"prompts_5h", s.prompts_5h},    {"prompts_24h", s.prompts_24h},
                                {"prompts_7d", s.prompts_7d}};
}

Json to_json(const ClaudeRateLimits& l) {
  // An absent reset time is written as null, so the answer has the same keys whether or not the
  // service gave one.
  auto text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"session_pct", l.session_pct},
                                {"weekly_pct", l.weekly_pct},
                                {"session_resets_at", text(l.session_resets_at)},
                                {"weekly_resets_at", text(l.weekly_resets_at)}};
}

// `now_s` is in seconds because it is compared with the logged reset times. All Codex logs below
// the folder are read, and the newest event across them decides.
UsageResult<CodexRateLimits> codex_usage(const Path& home, std::uint64_t now_s) {
  std::vector<Path> files;
  collect_jsonl_files(home / ".codex" / "sessions", files);
  CodexChoice choice;
  for (const auto& file : files) {
    // Each file works on a copy of the best choice so far: it can only be replaced by a newer
    // event, and a file that fails midway leaves the earlier choice standing.
    CodexChoice in_file = choice;
    if (read_log_lines(file, [&](std::string_view line) { take_codex_line(line, now_s, in_file); }))
      choice = in_file;
  }
  if (!choice.limits) return {std::nullopt, "No Codex usage data found"};
  return {choice.limits, {}};
}

// Sums over the logs lying directly in each project folder; deeper folders are not entered.
// Missing folders simply leave the sums at zero, so unlike codex_usage there is no error.
ClaudeUsageStats claude_usage(const Path& home, std::string username, std::uint64_t now_ms) {
  ClaudeUsageStats stats;
  stats.username = std::move(username);
  // Stops at 0 when the clock shows less than the span, where the subtraction would wrap to a far
  // future time.
  auto since = [now_ms](std::uint64_t span) { return now_ms >= span ? now_ms - span : 0; };
  // Milliseconds for 5 hours, 24 hours and 7 days, in the order of the fields of ClaudeWindows.
  ClaudeWindows w{since(18'000'000), since(86'400'000), since(604'800'000)};
  Path projects = home / ".claude" / "projects";
  for (const auto& project : folder_entries(projects)) {
    Path folder = projects / project;
    if (!is_folder_not_link(folder)) continue;
    for (const auto& name : folder_entries(folder)) {
      if (!has_jsonl_extension(name)) continue;
      // Each file gets its own sums, which join the total only when the whole file was read; lines
      // counted before a failure are thus dropped with it.
      ClaudeUsageStats in_file;
      if (read_log_lines(folder / name, [&](std::string_view line) { take_claude_line(line, w, in_file); }))
        add_stats(stats, in_file);
    }
  }
  return stats;
}

// USERNAME goes before USER. A variable that is set but empty still counts as set and gives an
// empty name.
std::string usage_username() {
  for (const char* name : {"USERNAME", "USER"})
    if (const char* v = std::getenv(name)) return v;
  return "unknown";
}

// Every failure, from a missing file to a token of the wrong type, gives nothing, so the commands
// can answer with a single text.
std::optional<std::string> read_claude_oauth_token(const Path& home) {
  int fd = open_regular(home / ".claude" / ".credentials.json");
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read error ends the loop just like the end of the file; whether enough was read is then
    // left to the JSON parser.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Bounds the memory used: reading ends soon after 16 MiB.
    if (text.size() > (16u << 20)) break;
  }
  ::close(fd);
  Json v = Json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  const Json* token = member(member(&v, "claudeAiOauth"), "accessToken");
  if (!token || !token->is_string()) return std::nullopt;
  std::string value = token->get<std::string>();
  // The token is placed in a header line of the request, where a line break would end that header
  // and begin another. Any control character therefore refuses the whole token.
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return value;
}

const UsageServices& usage_services() { return services_record(); }

// True for http or https with a literal loopback address and an optional port. Names such as
// localhost are refused, and so is any path, even a single slash, because the callers append their
// own.
bool loopback_origin(std::string_view url) {
  std::string_view rest;
  if (url.rfind("http://", 0) == 0) rest = url.substr(7);
  else if (url.rfind("https://", 0) == 0) rest = url.substr(8);
  else return false;
  std::string_view host;
  // `host` is what follows the address. A longer host name that merely begins with it fails below,
  // as its next character is no colon.
  if (rest.rfind("127.0.0.1", 0) == 0) host = rest.substr(9);
  else if (rest.rfind("[::1]", 0) == 0) host = rest.substr(5);
  else return false;
  // Only a port may follow the address, and nothing after it.
  if (host.empty()) return true;
  // A colon must be followed by at least one digit; the size of the port number is not checked.
  if (host.front() != ':' || host.size() == 1) return false;
  for (char c : host.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// Requests to these origins carry the user's token, so an override counts only when it stays on
// this machine. The two are independent, and a refused one leaves its origin as it was. Later
// queries read the same record, so this belongs before them.
void use_test_usage_services_from_env() {
  auto& s = services_record();
  if (const char* api = std::getenv("BRIVANE_TEST_CLAUDE_API_URL"); api && loopback_origin(api)) s.api_origin = api;
  if (const char* web = std::getenv("BRIVANE_TEST_CLAUDE_WEB_URL"); web && loopback_origin(web)) s.web_origin = web;
}

// 404 gives "404 Not Found"; a code missing from the table gives the number alone.
std::string http_status_text(long code) {
  static const std::map<long, const char*> kPhrases = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Content Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {421, "Misdirected Request"},
      {422, "Unprocessable Content"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"}};
  auto it = kPhrases.find(code);
  return it == kPhrases.end() ? std::to_string(code) : std::to_string(code) + " " + it->second;
}

// A chain of checks in which the first failure becomes the error text: no response, a status
// outside 200 to 299, bad JSON, then a missing number for either window.
UsageResult<ClaudeRateLimits> claude_rate_limits(const UsageServices& services, const std::string& token) {
  auto reply = http_get(services.api_origin + "/api/oauth/usage",
                        {"Authorization: Bearer " + token, "anthropic-beta: oauth-2025-04-20"});
  if (reply.error) return {std::nullopt, *reply.error};
  // Redirects are not followed, so a 3xx status arrives here and counts as a failure too.
  if (reply.status < 200 || reply.status > 299)
    return {std::nullopt, "HTTP " + http_status_text(reply.status) + " from usage API"};
  Json answer;
  try {
    // The throwing form of parse is used here because the parser's message becomes the error text.
    answer = Json::parse(reply.body);
  } catch (const Json::exception& e) {
    return {std::nullopt, e.what()};
  }
  // Each window is looked up under several names. If none holds an object, the null passes through
  // member and is caught by the test of the utilization.
  const Json* five = first_object(answer, {"five_hour", "5h", "session"});
  const Json* seven = first_object(answer, {"seven_day", "7d", "week"});
  const Json* u5 = member(five, "utilization");
  if (!u5 || !u5->is_number()) return {std::nullopt, "No five_hour utilization in response"};
  const Json* u7 = member(seven, "utilization");
  if (!u7 || !u7->is_number()) return {std::nullopt, "No seven_day utilization in response"};
  // Both percentages are required by now, while either reset time may be absent.
  return {ClaudeRateLimits{u5->get<double>(), u7->get<double>(), window_resets_at(five), window_resets_at(seven)},
          {}};
}

// Asks the three paths one after the other and records each outcome under its full URL. A failure
// fills in that entry's `error` and the rest still run, so the command built on this always
// answers ok once it has a token.
Json claude_plan_usage(const UsageServices& services, const std::string& token) {
  Json result = Json::object();  // keys in byte order at both levels
  for (const char* path : {"/api/auth/session", "/api/rate_limits", "/api/account"}) {
    std::string url = services.web_origin + path;
    auto reply = http_get(url, {"Cookie: sessionKey=" + token, "anthropic-client-platform: web_claude_ai",
                                "anthropic-client-type: claude-web-client"});
    Json entry = Json::object();
    if (reply.error) {
      entry["error"] = *reply.error;
    } else {
      // Any status is recorded along with its body, including refusals; judging them is left to
      // the reader of the answer.
      entry["status"] = reply.status;
      Json body = Json::parse(reply.body, nullptr, false);
      // A body that is no JSON, such as an HTML page, is handed on as text.
      entry["body"] = body.is_discarded() ? text_value(reply.body) : std::move(body);
    }
    result[url] = std::move(entry);
  }
  return result;
}

std::vector<CommandRow> usage_commands() {
  auto now_ms = [] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 counts as 0 instead of wrapping to a huge time.
    return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
  };
  return {
      {"get_codex_usage", Mode::Sync, {},
       [now_ms](App&, const Args&) {
         auto home = agent_home_folder();
         if (!home) return Answer::fail("no home dir");
         // The clock gives milliseconds, codex_usage expects seconds.
         auto r = codex_usage(*home, now_ms() / 1000);
         return r.value ? Answer::ok(to_json(*r.value)) : Answer::fail(r.error);
       }},
      {"get_claude_usage", Mode::Sync, {},
       [now_ms](App&, const Args&) {
         auto home = agent_home_folder();
         if (!home) return Answer::fail("Cannot locate home directory");
         return Answer::ok(to_json(claude_usage(*home, usage_username(), now_ms())));
       }},
      // The two service queries wait on the network: they run on the blocking pool, never on a
      // worker of the runtime.
      {"get_claude_rate_limits", Mode::Blocking, {},
       [](App&, const Args&) {
         auto home = agent_home_folder();
         // A missing home folder and a missing token both leave `token` empty and so get the same
         // answer.
         auto token = home ? read_claude_oauth_token(*home) : std::nullopt;
         if (!token) return Answer::fail("No Claude OAuth token found");
         auto r = claude_rate_limits(usage_services(), *token);
         return r.value ? Answer::ok(to_json(*r.value)) : Answer::fail(r.error);
       }},
      {"get_claude_plan_usage", Mode::Blocking, {},
       [](App&, const Args&) {
         auto home = agent_home_folder();
         auto token = home ? read_claude_oauth_token(*home) : std::nullopt;
         if (!token) return Answer::fail("No claude.ai OAuth token found");
         return Answer::ok(claude_plan_usage(usage_services(), *token));
       }},
  };
}

}  // namespace brivane
