// The settings files of the agent tools: where they are, reading them strictly, writing them
// whole and private, and telling whether they name the endpoint.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

#include "mcp/client_config.hpp"
#include "shell/app_data.hpp"

namespace brivane {

using Json = nlohmann::json;

namespace {

// Locates the tools' settings files, reads and rewrites them, and tells whether they name the
// endpoint. An update reads strictly through read_json_config, which refuses what a rewrite would
// alter, and ends in write_json_config, which saves a backup before replacing the file. The
// connection checks are lenient instead: an unreadable or malformed file simply counts as not
// configured. Both routes load files through read_settings, and paths start from environment
// variables, where an empty value counts as unset.
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

// Creates the missing folders of `dir`, each the owner's alone.
std::string create_private_dirs(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  // Climbs to the nearest existing ancestor, so `missing` runs from deepest to shallowest. If only
  // /home/u exists for /home/u/.config/opencode, it holds opencode, then .config, and the reverse
  // loop below creates .config first.
  for (auto d = dir; !d.empty(); d = d.parent_path()) {
    struct stat st;
    if (::stat(d.c_str(), &st) == 0) break;
    if (errno != ENOENT) return os_error_text(errno);
    missing.push_back(d);
    // The root is its own parent, so without this check the climb might not end.
    if (d == d.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may create the folder between the stat and this
    // call.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return os_error_text(errno);
  }
  return {};
}

// Builds the document like nlohmann's own parser while refusing what it would not write back as
// read: a repeated key (the last would win), an integer beyond 64 bits (it becomes a rounded
// float) and a number beyond the float range (it becomes null).
class FaithfulDom {
 public:
  // The false turns exceptions off in the wrapped parser. The document is built directly in
  // `root`, which must outlive this object.
  explicit FaithfulDom(Json& root) : dom_(root, false) {}
  const std::string& problem() const { return problem_; }

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& text) {
    // The parser passes integers that do not fit 64 bits as floats, and their text has no point or
    // exponent. So 18446744073709551616 is refused, while 18446744073709551615 arrives through
    // number_unsigned and 1.0 passes.
    if (!std::isfinite(v) || text.find_first_of(".eE") == std::string::npos)
      return fail("the number " + text + " cannot be written back unchanged");
    return dom_.number_float(v, text);
  }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(std::string& k) {
    // Only the innermost open object is checked: {"a":1,"a":2} is refused, {"a":{"a":1}} is not.
    if (!keys_.back().insert(k).second) return fail("the key \"" + k + "\" appears twice in one object");
    return dom_.key(k);
  }
  bool end_object() {
    keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) { return fail(e.what()); }

 private:
  bool fail(std::string why) {
    // The first reason is kept; returning false stops the parse.
    if (problem_.empty()) problem_ = std::move(why);
    return false;
  }
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  // One set of seen keys per object still open, innermost last.
  std::vector<std::set<std::string>> keys_;
  std::string problem_;
};

// Settings files are read whole, but never wait on something that is no file (a FIFO would
// block the command for good), and a file beyond any settings file's size is not read.
constexpr std::uint64_t kLargestSettingsFile = 1ull << 30;

// With `missing` set, the error text is still returned, so callers must look at the flag before
// treating it as a failure. Only ENOENT sets it: a file that exists but cannot be read stays an
// error.
std::string read_settings(const std::filesystem::path& path, std::string& out, bool* missing = nullptr) {
  auto err = read_regular_file(path, out, kLargestSettingsFile, "The file is larger than 1 GiB");
  if (missing) {
    struct stat st;
    *missing = !err.empty() && ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
  }
  return err;
}

std::string cannot_update(const std::filesystem::path& path, const std::string& why) {
  return "Cannot safely update " + path.string() + ": " + why;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() { return env_path("HOME"); }

std::optional<std::filesystem::path> gemini_settings_path() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".gemini" / "settings.json";
}

std::optional<std::filesystem::path> opencode_config_path() {
  auto config = env_path("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as if it were unset.
  if (!config || !config->is_absolute()) {
    auto home = home_dir();
    if (!home) return std::nullopt;
    config = *home / ".config";
  }
  return *config / "opencode" / "opencode.json";
}

JsonConfig read_json_config(const std::filesystem::path& path) {
  JsonConfig config;
  std::string text;
  bool missing = false;
  if (auto err = read_settings(path, text, &missing); !err.empty()) {
    if (missing) {
      config.value = Json::object();
      return config;
    }
    config.error = err;
    return config;
  }
  FaithfulDom dom(config.value);
  // The last two arguments demand that the whole text be one document and allow no comments, so
  // trailing text after the closing brace is refused.
  bool parsed = Json::sax_parse(text, &dom, Json::input_format_t::json, true, false);
  if (!parsed || !dom.problem().empty()) {
    // The parser may have filled part of the value by now; clearing it keeps half a document from
    // being used.
    config.value = nullptr;
    config.error = cannot_update(path, dom.problem().empty() ? "not a JSON document" : dom.problem());
  }
  return config;
}

std::string write_json_config(const std::filesystem::path& path, const Json& value) {
  if (auto err = create_private_dirs(path.parent_path()); !err.empty()) return err;
  std::string old;
  bool missing = false;
  // Read again so that the backup holds the bytes on disk, not a reformatted value. A missing file
  // needs no backup; another read error, or a failed backup, ends the call before the settings are
  // replaced.
  if (auto err = read_settings(path, old, &missing); !err.empty()) {
    if (!missing) return err;
  } else {
    auto name = path.filename().string();
    auto backup = path.parent_path() / ((name.empty() ? std::string("config.json") : name) + ".brivane.bak");
    if (auto err2 = write_private_file_atomic(backup, old); !err2.empty()) return err2;
  }
  return write_private_file_atomic(path, value.dump(2) + "\n");
}

bool json_config_has_url(const std::filesystem::path& path, const char* section, const char* field,
                         const std::string& endpoint) {
  std::string text;
  if (!read_settings(path, text).empty()) return false;
  // With exceptions off, malformed text gives a discarded value, which the is_object() check turns
  // into false.
  auto value = Json::parse(text, nullptr, false);
  if (!value.is_object()) return false;
  auto s = value.find(section);
  if (s == value.end() || !s->is_object()) return false;
  auto entry = s->find("brivane");
  if (entry == s->end() || !entry->is_object()) return false;
  auto url = entry->find(field);
  return url != entry->end() && url->is_string() && url->get_ref<const std::string&>() == endpoint;
}

bool is_client_configured(McpClientKind kind, const std::string& endpoint) {
  // A missing home is checked case by case, because OpenCode's path can come from XDG_CONFIG_HOME
  // alone.
  auto home = home_dir();
  switch (kind) {
    case McpClientKind::Claude:
      return home && json_config_has_url(*home / ".claude.json", "mcpServers", "url", endpoint);
    case McpClientKind::OpenCode: {
      auto file = opencode_config_path();
      return file && json_config_has_url(*file, "mcp", "url", endpoint);
    }
    case McpClientKind::Gemini: {
      auto file = gemini_settings_path();
      return file && json_config_has_url(*file, "mcpServers", "httpUrl", endpoint);
    }
    case McpClientKind::Droid:
      return home && json_config_has_url(*home / ".factory" / "mcp.json", "mcpServers", "url", endpoint);
    case McpClientKind::Codex: {
      std::string text;
      if (!home || !read_settings(*home / ".codex" / "config.toml", text).empty()) return false;
      auto start = text.find("[mcp_servers.brivane]");
      if (start == std::string::npos) return false;
      // The section runs to the next line that starts with a bracket, or to the end of the text.
      // The search cannot match the section's own header, since `start` is already at its bracket.
      auto end = text.find("\n[", start);
      std::string_view section(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
      return section.find(endpoint) != std::string_view::npos;
    }
    case McpClientKind::Pi: return false;
  }
  return false;
}

std::string mask_secret(std::string text, const std::string& secret) {
  // An empty secret matches at every position, so the loop below would insert masks without end.
  if (secret.empty()) return text;
  static const std::string kHidden = "********";
  // The search resumes after the inserted mask, so a secret made of asterisks is not found again
  // inside it.
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kHidden.size()))
    text.replace(at, secret.size(), kHidden);
  return text;
}

}  // namespace brivane
