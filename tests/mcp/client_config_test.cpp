// Connecting the agent command-line tools, through the headless host: a temporary HOME and
// XDG_CONFIG_HOME, and stand-in programs on a temporary PATH that record their arguments and
// write what the real tools record.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/file_text.hpp"
#include "support/host_client.hpp"
#include "support/temp_dir.hpp"

using namespace brivane::testing;
namespace fs = std::filesystem;

namespace {

// The mask keeps the set-id and sticky bits as well as the permissions, so a stray one fails the
// comparison. Links are followed, and a missing file gives 0 because the struct starts zeroed.
unsigned mode_of(const fs::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return st.st_mode & 07777;
}

// Claude Code's stand-in: each run's arguments go to claude.args; "mcp add" records the entry
// the way the real tool does, unless $HOME/claude.mode names another behaviour.
constexpr const char* kClaude = R"(printf '%s\n' "$*" >> "$HOME/claude.args"
[ "$2" = add ] || exit 0
mkdir "$HOME/claude.busy" 2>/dev/null || echo overlap >> "$HOME/claude.overlap"
mode=$(cat "$HOME/claude.mode" 2>/dev/null)
case "$mode" in
  slow) sleep 0.4 ;;
  long) i=0; while [ $i -lt 900 ]; do printf 'é'; i=$((i+1)); done >&2; rmdir "$HOME/claude.busy"; exit 1 ;;
  quiet) rmdir "$HOME/claude.busy"; exit 3 ;;
  signal) rmdir "$HOME/claude.busy"; kill -9 $$ ;;
  hang) sleep 30 & echo $! > "$HOME/claude.pid"; wait; exit 0 ;;
  flood) head -c 20000000 /dev/zero | tr '\0' 'x'; rmdir "$HOME/claude.busy"; exit 1 ;;
  stdin) cat > "$HOME/claude.stdin"; rmdir "$HOME/claude.busy"; exit 0 ;;
  echo) echo "bad header: $*" >&2; rmdir "$HOME/claude.busy"; exit 1 ;;
esac
printf '{"mcpServers":{"brivane":{"type":"http","url":"%s"}}}' "$8" > "$HOME/.claude.json"
rmdir "$HOME/claude.busy"
)";

// In the add command $5 is the endpoint and $7 the name of the token's variable; any other
// command, such as remove, is recorded and succeeds. The table named "other" comes first so that
// the host has to find its own table further down.
constexpr const char* kCodex = R"(printf '%s\n' "$*" >> "$HOME/codex.args"
[ "$2" = add ] || exit 0
mkdir -p "$HOME/.codex"
printf '[other]\nx = 1\n\n[mcp_servers.brivane]\nurl = "%s"\nbearer_token_env_var = "%s"\n' "$5" "$7" > "$HOME/.codex/config.toml"
)";

// A whole user environment in one temporary folder, with a host started inside it. The paths are
// built from dir and so must stay declared after it.
struct Fixture {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path config = dir / "config";
  fs::path bin = dir / "bin";
  fs::path login_bin = dir / "login-bin";
  // A pointer because the host can start only once the folders, scripts and environment have been
  // prepared in the constructor's body.
  std::unique_ptr<HostProcess> host;
  std::string endpoint;
  std::string token;

  // `programs`: the tools installed on PATH (the others only where the login shell's PATH
  // leads, when `login_programs` names them).
  explicit Fixture(std::vector<std::string> programs, std::vector<std::string> login_programs = {},
                   std::string time_limit_ms = "", std::string path_front = "") {
    // The config folder is deliberately left out here: the host has to cope with its absence and
    // create it when it writes there.
    fs::create_directories(home);
    fs::create_directories(bin);
    fs::create_directories(login_bin);
    auto install = [&](const fs::path& folder, const std::string& name) {
      // Tools other than claude and codex only need to be found, so their script does nothing and
      // succeeds.
      write_script(folder / name, name == "claude" ? kClaude : name == "codex" ? kCodex : "exit 0\n");
    };
    for (auto& p : programs) install(bin, p);
    for (auto& p : login_programs) install(login_bin, p);
    // The login shell greets before it prints its PATH, as start-up files do.
    write_script(dir / "login-shell",
                  "echo 'welcome back'\nprintf '__brivane_path__%s__brivane_path__' '" + login_bin.string() + "'\n");
    // path_front goes in unchanged and must bring its own closing colon. The login shell's PATH
    // names login-bin, which is absent from this PATH, so a tool installed there is found only by
    // asking that shell.
    std::map<std::string, std::string> env = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", config.string()},
        // Relative and empty entries never count; the system folders serve the stand-ins' sh.
        {"PATH", path_front + "relative-bin::" + bin.string() + ":/usr/bin:/bin"},
        {"SHELL", (dir / "login-shell").string()},
        {"BRIVANE_TEST_TOKEN_FILE", (dir / "token").string()},
    };
    // Left unset by default, so that the host's own limit applies.
    if (!time_limit_ms.empty()) env["BRIVANE_TEST_CLI_TIME_LIMIT_MS"] = time_limit_ms;
    host = std::make_unique<HostProcess>(env);
  }

  // Each successful start gives a new endpoint and token, so a test that restarts the server must
  // call this again before it compares anything with them. The ASSERTs leave this helper only, not
  // the test.
  void start_server() {
    auto on = host->call("set_mcp_enabled", {{"enabled", true}});
    ASSERT_TRUE(on.ok) << on.error();
    endpoint = on.value["endpoint"];
    // The token is read from the file named in BRIVANE_TEST_TOKEN_FILE rather than from the reply.
    // Line ends are cut so that it can be compared with headers and arguments.
    token = read_file(dir / "token");
    while (!token.empty() && token.back() == '\n') token.pop_back();
    ASSERT_EQ(token.size(), 64u);
  }

  // Finds a row by id, so callers do not depend on the order. A missing row is recorded as a
  // failure and gives a null value, so the checks that follow fail too instead of crashing.
  Json row(const Reply& reply, const std::string& id) {
    for (auto& r : reply.value)
      if (r["id"] == id) return r;
    ADD_FAILURE() << "no row " << id << " in " << reply.value.dump();
    return {};
  }
};

// The entry expected in Gemini's settings. OpenCode's has other keys and is built in its own test.
Json brivane_entry(const std::string& endpoint, const std::string& token) {
  return {{"headers", {{"Authorization", "Bearer " + token}}}, {"httpUrl", endpoint}, {"trust", false}};
}

}  // namespace

TEST(McpClientConfig, RefusedWhileTheServerIsOff) {
  Fixture f({"claude", "gemini"});
  for (auto cmd : {"get_mcp_client_statuses", "configure_mcp_clients"}) {
    auto reply = f.host->call(cmd);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), "MCP server is not running");
  }
  // Neither trace exists, so the refusal came before any settings file was written or any tool was
  // run.
  EXPECT_FALSE(fs::exists(f.home / ".gemini"));
  EXPECT_FALSE(fs::exists(f.home / "claude.args"));
}

TEST(McpClientConfig, ConnectsEveryInstalledToolAndReportsIt) {
  // Claude Code is found only through the login shell's PATH; OpenCode not at all.
  Fixture f({"codex", "gemini", "droid", "pi"}, {"claude"});
  f.start_server();

  auto before = f.host->call("get_mcp_client_statuses");
  ASSERT_TRUE(before.ok) << before.error();
  // One row for each known tool, installed or not, in the fixed order checked below.
  ASSERT_EQ(before.value.size(), 6u);
  std::vector<std::string> ids;
  for (auto& r : before.value) ids.push_back(r["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude", "codex", "opencode", "gemini", "droid", "pi"}));
  // The whole row is compared, so an added or missing key fails as well. "success" is null because
  // asking for the status attempts nothing.
  EXPECT_EQ(f.row(before, "claude"),
            (Json{{"id", "claude"}, {"label", "Claude Code"}, {"installed", true}, {"supported", true},
                  {"configured", false}, {"success", nullptr}, {"message", "Ready to connect."}}));
  EXPECT_EQ(f.row(before, "opencode")["installed"], false);
  EXPECT_EQ(f.row(before, "opencode")["message"], "CLI is not installed or not available on PATH.");
  EXPECT_EQ(f.row(before, "pi")["supported"], false);
  EXPECT_EQ(f.row(before, "pi")["message"], "This CLI does not expose built-in MCP configuration.");

  auto done = f.host->call("configure_mcp_clients");
  ASSERT_TRUE(done.ok) << done.error();
  for (auto id : {"claude", "codex", "gemini"}) {
    EXPECT_EQ(f.row(done, id)["success"], true) << id;
    EXPECT_EQ(f.row(done, id)["configured"], true) << id;
    EXPECT_EQ(f.row(done, id)["message"], "Connected. Restart an existing agent session to load the tools.");
  }
  // Three outcomes are kept apart: true for connected, false for a tool that could not be set up,
  // and null for one that was passed over, like OpenCode and Pi.
  EXPECT_EQ(f.row(done, "opencode")["success"], nullptr);
  EXPECT_EQ(f.row(done, "opencode")["message"], "Skipped because the CLI is not installed.");
  EXPECT_EQ(f.row(done, "droid")["success"], false);
  EXPECT_EQ(f.row(done, "droid")["configured"], false);
  EXPECT_EQ(f.row(done, "droid")["message"],
            "Droid's MCP CLI cannot configure the required Authorization header automatically. Configure this "
            "authenticated endpoint manually.");
  EXPECT_EQ(f.row(done, "pi")["success"], nullptr);

  // The tools' own command lines, exactly; Codex gets the variable's name, never the token.
  EXPECT_EQ(read_file(f.home / "claude.args"),
            "mcp remove --scope user brivane\nmcp add --transport http --scope user brivane " + f.endpoint +
                " --header Authorization: Bearer " + f.token + "\n");
  EXPECT_EQ(read_file(f.home / "codex.args"),
            "mcp remove brivane\nmcp add brivane --url " + f.endpoint + " --bearer-token-env-var BRIVANE_MCP_TOKEN\n");

  // "configured" is now worked out from the files that the tools or the host wrote. Claude's
  // script records just the address, so the address is what counts for it.
  auto after = f.host->call("get_mcp_client_statuses");
  ASSERT_TRUE(after.ok);
  for (auto id : {"claude", "codex", "gemini"}) {
    EXPECT_EQ(f.row(after, id)["configured"], true) << id;
    EXPECT_EQ(f.row(after, id)["message"], "Connected to the current brivane MCP endpoint.") << id;
  }
  // The user's own Droid file naming the endpoint counts.
  write_file(f.home / ".factory" / "mcp.json", Json{{"mcpServers", {{"brivane", {{"url", f.endpoint}}}}}}.dump());
  // The row can say configured although configure_mcp_clients refuses to set Droid up, because the
  // status looks at the file and not at who wrote it.
  EXPECT_EQ(f.row(f.host->call("get_mcp_client_statuses"), "droid")["configured"], true);

  // A new start (new port and token): every tool is ready to connect again.
  ASSERT_TRUE(f.host->call("set_mcp_enabled", {{"enabled", false}}).ok);
  // Also refreshes f.endpoint and f.token. The files still name the old address, so every row goes
  // back to not configured.
  f.start_server();
  auto restarted = f.host->call("get_mcp_client_statuses");
  for (auto id : {"claude", "codex", "gemini", "droid"}) EXPECT_EQ(f.row(restarted, id)["configured"], false) << id;
}

// Each case: the files before, what the run must answer for the row, and the files after.
TEST(McpClientConfig, SettingsFilesAreRewrittenWholeOrLeftAlone) {
  // One host and one server serve all the cases, so endpoint and token stay the same and the
  // expected entries can be built once.
  Fixture f({"gemini", "opencode"});
  f.start_server();
  const fs::path gemini = f.home / ".gemini" / "settings.json";
  const fs::path opencode = f.config / "opencode" / "opencode.json";
  const fs::path jsonc = f.config / "opencode" / "opencode.jsonc";
  // The backup's name is the full file name plus a suffix: settings.json becomes
  // settings.json.brivane.bak in the same folder.
  auto bak = [](const fs::path& p) { return fs::path(p.string() + ".brivane.bak"); };
  // The exact form in which files are written: two spaces of indent, keys in Json's order and a
  // final line end.
  auto written = [](const Json& value) { return value.dump(2) + "\n"; };
  // Built after the server has started, because the address and token are copied into it.
  auto entry = brivane_entry(f.endpoint, f.token);
  Json opencode_entry = {{"enabled", true},
                         {"headers", {{"Authorization", "Bearer " + f.token}}},
                         {"type", "remote"},
                         {"url", f.endpoint}};

  struct Case {
    std::string name;
    std::function<void()> before;
    std::string row;
    std::string message;  // empty: success
    std::function<void()> after;
  };
  auto refused_untouched = [&](const fs::path& file, const std::string& bytes) {
    // Copies its captures on purpose. Some callers pass a temporary string such as "[1]", which is
    // gone by the time the check runs, so a reference would dangle.
    return [=] {
      EXPECT_EQ(read_file(file), bytes);
      EXPECT_FALSE(fs::exists(bak(file)));
    };
  };
  const std::string others = "{\"theme\": \"dark\",\n \"mcpServers\": {\"zeta\": {\"command\": \"z\"}, \"alpha\": {\"url\": \"u\"}}}";
  const std::string list = "{\"mcpServers\": [1, 2]}";
  const std::string comment = "{\n  // mine\n  \"theme\": \"dark\"\n}\n";
  const std::string invalid = "{\"theme\": ";
  // The parser would turn a number this long into a floating-point value, and writing it back
  // would lose digits. The file has to be refused rather than changed.
  const std::string huge = "{\"id\": 123456789012345678901234567890}";
  // A parsed object holds one value for each key, so rewriting this file would silently drop one
  // of the two themes.
  const std::string twice = "{\"theme\": \"dark\", \"theme\": \"light\"}";
  const std::string jsonc_text = "{ /* keep me */ }";

  // Each case runs in a cleared folder, so their order does not matter. An empty message means
  // that the row must succeed; otherwise the row's message must begin with the text given.
  std::vector<Case> cases = {
      {"missing file and folder", [] {}, "gemini", "",
       [&] {
         EXPECT_EQ(read_file(gemini), written(Json{{"mcpServers", {{"brivane", entry}}}}));
         // The file holds the token in its header, so the file and the new folder are open to
         // their owner alone. There was nothing to save, hence no backup.
         EXPECT_EQ(mode_of(gemini), 0600u);
         EXPECT_EQ(mode_of(gemini.parent_path()), 0700u);
         EXPECT_FALSE(fs::exists(bak(gemini)));
       }},
      {"other servers kept, keys sorted, backup first", [&] { write_file(gemini, others); }, "gemini", "",
       [&] {
         auto text = read_file(gemini);
         EXPECT_EQ(text, written(Json{{"theme", "dark"},
                                      {"mcpServers",
                                       {{"alpha", {{"url", "u"}}}, {"zeta", {{"command", "z"}}}, {"brivane", entry}}}}));
         // Searching the raw text shows the order of the keys, for the servers inside and for the
         // top level.
         EXPECT_LT(text.find("\"alpha\""), text.find("\"brivane\""));
         EXPECT_LT(text.find("\"mcpServers\""), text.find("\"theme\""));
         // The backup holds the old bytes exactly, spacing and line break included, not a
         // reformatted copy.
         EXPECT_EQ(read_file(bak(gemini)), others);
         EXPECT_EQ(mode_of(bak(gemini)), 0600u);
       }},
      {"a 0644 file becomes private", [&] {
         write_file(gemini, "{}");
         // Set explicitly, because the mode of a newly written file depends on the umask.
         fs::permissions(gemini, fs::perms(0644));
       }, "gemini", "", [&] {
         EXPECT_EQ(mode_of(gemini), 0600u);
         EXPECT_EQ(read_file(bak(gemini)), "{}");
       }},
      {"a link is written through and stays a link", [&] {
         write_file(f.dir / "dotfiles" / "gemini.json", "{\"theme\": \"dark\"}");
         fs::create_directories(gemini.parent_path());
         fs::create_symlink(f.dir / "dotfiles" / "gemini.json", gemini);
       }, "gemini", "", [&] {
         // Moving a finished file over this path would replace the link with a plain file. The
         // target has to be rewritten instead, while the backup lies beside the link.
         EXPECT_TRUE(fs::is_symlink(gemini));
         EXPECT_EQ(read_file(f.dir / "dotfiles" / "gemini.json"),
                   written(Json{{"theme", "dark"}, {"mcpServers", {{"brivane", entry}}}}));
         EXPECT_EQ(read_file(bak(gemini)), "{\"theme\": \"dark\"}");
       }},
      {"a list for an object", [&] { write_file(gemini, list); }, "gemini",
       "mcpServers in " + gemini.string() + " must be an object", refused_untouched(gemini, list)},
      {"a comment", [&] { write_file(gemini, comment); }, "gemini", "Cannot safely update " + gemini.string() + ": ",
       refused_untouched(gemini, comment)},
      {"invalid JSON", [&] { write_file(gemini, invalid); }, "gemini", "Cannot safely update " + gemini.string() + ": ",
       refused_untouched(gemini, invalid)},
      {"an integer beyond 64 bits", [&] { write_file(gemini, huge); }, "gemini",
       "Cannot safely update " + gemini.string() + ": the number 123456789012345678901234567890",
       refused_untouched(gemini, huge)},
      {"a repeated key", [&] { write_file(gemini, twice); }, "gemini", "Cannot safely update " + gemini.string() + ": ",
       refused_untouched(gemini, twice)},
      {"a FIFO in the file's place answers at once", [&] {
         // Opening a FIFO for reading blocks until a writer appears, so the host has to check the
         // file's type without getting stuck.
         fs::create_directories(gemini.parent_path());
         ASSERT_EQ(::mkfifo(gemini.c_str(), 0600), 0);
       }, "gemini", "Not a regular file", [&] {
         // The shared check is not used here because it reads the file, and on a FIFO that would
         // hang the test itself.
         EXPECT_EQ(fs::status(gemini).type(), fs::file_type::fifo);
         EXPECT_FALSE(fs::exists(bak(gemini)));
       }},
      {"not an object", [&] { write_file(gemini, "[1]"); }, "gemini", gemini.string() + " must contain a JSON object",
       refused_untouched(gemini, "[1]")},
      {"OpenCode created from nothing", [] {}, "opencode", "",
       [&] {
         // Beside the server entry, a new file gets the schema line and a permission that makes
         // OpenCode ask before it uses a tool of this server.
         EXPECT_EQ(read_file(opencode), written(Json{{"$schema", "https://opencode.ai/config.json"},
                                                     {"mcp", {{"brivane", opencode_entry}}},
                                                     {"permission", {{"brivane_*", "ask"}}}}));
         EXPECT_EQ(mode_of(opencode), 0600u);
       }},
      {"OpenCode keeps its schema and other permissions",
       [&] { write_file(opencode, R"({"$schema": "mine", "permission": {"edit": "allow", "brivane_*": "allow"}, "mcp": {"brivane": {"old": 1}}})"); },
       "opencode", "",
       [&] {
         // The user's schema and "edit" permission survive. The brivane entries are replaced
         // whole: "old" disappears and "allow" goes back to "ask".
         EXPECT_EQ(read_file(opencode), written(Json{{"$schema", "mine"},
                                                     {"mcp", {{"brivane", opencode_entry}}},
                                                     {"permission", {{"edit", "allow"}, {"brivane_*", "ask"}}}}));
       }},
      {"JSONC only", [&] { write_file(jsonc, jsonc_text); }, "opencode",
       jsonc.string() + " uses JSONC. Add brivane manually to preserve its comments.",
       [&] {
         EXPECT_EQ(read_file(jsonc), jsonc_text);
         // No opencode.json may appear next to the JSONC file, or the user would end up with two
         // configurations.
         EXPECT_FALSE(fs::exists(opencode));
       }},
      {"JSONC and JSON: the JSON file is edited", [&] {
         write_file(jsonc, jsonc_text);
         write_file(opencode, "{}");
       }, "opencode", "", [&] {
         // With both files present the JSON one is edited and the JSONC one keeps its comments.
         EXPECT_EQ(read_file(jsonc), jsonc_text);
         EXPECT_EQ(Json::parse(read_file(opencode))["mcp"]["brivane"], opencode_entry);
       }},
      {"permission that is not an object", [&] { write_file(opencode, R"({"permission": "ask"})"); }, "opencode",
       "permission in " + opencode.string() + " must be an object",
       refused_untouched(opencode, R"({"permission": "ask"})")},
  };

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the case before left, backups included; a leftover backup would fail the cases
    // that expect none. remove_all accepts a missing folder.
    fs::remove_all(f.home / ".gemini");
    fs::remove_all(f.config);
    fs::remove_all(f.dir / "dotfiles");
    c.before();
    // Every run configures both installed tools, but just the row named in the case is checked.
    auto reply = f.host->call("configure_mcp_clients");
    ASSERT_TRUE(reply.ok) << reply.error();
    auto row = f.row(reply, c.row);
    if (c.message.empty()) {
      EXPECT_EQ(row["success"], true) << row.dump();
    } else {
      EXPECT_EQ(row["success"], false);
      // Compared as a prefix because the parser's own explanation can follow the fixed part. A
      // shorter message fails as well, since substr then returns all of it.
      EXPECT_EQ(row["message"].get<std::string>().substr(0, c.message.size()), c.message);
    }
    c.after();
  }
}

// Each case: how the stand-in's "mcp add" behaves, and the row's message.
TEST(McpClientConfig, CommandLineRunsEndWithAClearMessage) {
  // The limit is cut to 3 seconds so that the hanging case ends soon. The other modes have to
  // finish within it too.
  Fixture f({"claude"}, {}, "3000");
  f.start_server();
  std::string accents;
  // The script prints 900 accented letters and 800 are expected back. Each takes two bytes in
  // UTF-8, so the message is cut by characters, and none is split.
  for (int i = 0; i < 800; ++i) accents += "é";
  struct Case {
    std::string mode;
    std::optional<bool> success;
    std::string message;  // compared whole, or as a prefix when it ends in "…"
  };
  // The flood writes 20 million bytes, which must be read to the end, or the program would block
  // on a full pipe and run into the limit. The stdin mode exits with 0 without recording an entry
  // and still counts as connected: the exit code decides.
  std::vector<Case> cases = {
      {"long", false, accents},
      {"quiet", false, "Command exited with exit code: 3"},
      {"signal", false, "Command exited with signal: 9"},
      {"hang", false, "claude did not finish within 3 seconds and was stopped"},
      {"flood", false, std::string(800, 'x')},
      {"stdin", true, "Connected. Restart an existing agent session to load the tools."},
      {"echo", false, "bad header: mcp add --transport http --scope user brivane "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.mode);
    write_file(f.home / "claude.mode", c.mode);
    // A run that was killed leaves this folder behind, and the next one would then note an overlap
    // that did not happen.
    fs::remove(f.home / "claude.busy");
    // Longer than the 3 second limit, so the host's answer about the hang arrives before the test
    // gives up.
    auto reply = f.host->call("configure_mcp_clients", Json::object(), 30s);
    ASSERT_TRUE(reply.ok) << reply.error();
    auto row = f.row(reply, "claude");
    EXPECT_EQ(row["success"], c.success);
    auto message = row["message"].get<std::string>();
    // This mode prints its own arguments, token included. The message contains the changing
    // endpoint, so its start and its masked end are checked separately.
    if (c.mode == "echo") {
      EXPECT_EQ(message.substr(0, c.message.size()), c.message);
      EXPECT_EQ(message.find(f.token), std::string::npos) << message;
      EXPECT_NE(message.find("--header Authorization: Bearer ********"), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
  // What the hung program started was ended with it (once reaped by whoever inherited it).
  auto pid = std::stoi(read_file(f.home / "claude.pid"));
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::string state = read_file("/proc/" + std::to_string(pid) + "/stat");
    // In /proc's stat file the state letter follows the name in parentheses. Z means ended but not
    // yet reaped, which counts as gone, like a missing file. The loop allows about two seconds.
    gone = state.empty() || state.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
  // The stand-in read /dev/null: nothing, and at once.
  EXPECT_EQ(read_file(f.home / "claude.stdin"), "");
}

TEST(McpClientConfig, OverlappingConfigurationsRunOneAfterTheOther) {
  Fixture f({"claude"});
  f.start_server();
  // The slow mode sleeps 0.4 seconds while it holds claude.busy. mkdir fails if the folder exists,
  // so a second add in that time would write claude.overlap.
  write_file(f.home / "claude.mode", "slow");
  // send returns without waiting for the answer, so both requests are under way together. Each
  // reply is then fetched by its number, whichever comes first.
  int first = f.host->send("configure_mcp_clients");
  int second = f.host->send("configure_mcp_clients");
  auto a = f.host->wait_reply(first, 30s);
  auto b = f.host->wait_reply(second, 30s);
  ASSERT_TRUE(a.ok && b.ok) << a.error() << b.error();
  EXPECT_EQ(f.row(a, "claude")["success"], true);
  EXPECT_EQ(f.row(b, "claude")["success"], true);
  EXPECT_FALSE(fs::exists(f.home / "claude.overlap"));
}

// The real Claude Code and Codex CLI, installed from npm into a folder of their own by
// scripts/test-agent-clis.sh, which names its program folder in BRIVANE_AGENT_CLIS.
TEST(McpRealClis, ClaudeCodeAndCodexRecordTheEndpoint) {
  const char* clis = std::getenv("BRIVANE_AGENT_CLIS");
  if (!clis || !*clis) GTEST_SKIP() << "BRIVANE_AGENT_CLIS is not set (scripts/test-agent-clis.sh sets it)";
  // No scripts are installed. The folder of real programs goes to the front of PATH, with the
  // colon the fixture expects, while HOME is still temporary, so the user's own settings are not
  // touched.
  Fixture f({}, {}, "", std::string(clis) + ":");
  f.start_server();
  // The real programs take far longer than the scripts, hence the wait of three minutes.
  auto done = f.host->call("configure_mcp_clients", Json::object(), 180s);
  ASSERT_TRUE(done.ok) << done.error();
  for (auto id : {"claude", "codex"}) {
    EXPECT_EQ(f.row(done, id)["success"], true) << f.row(done, id).dump();
    EXPECT_EQ(f.row(done, id)["configured"], true) << id;
  }
  auto claude = Json::parse(read_file(f.home / ".claude.json"));
  EXPECT_EQ(claude["mcpServers"]["brivane"]["url"], f.endpoint);
  // Claude Code stores the header with the token itself, whereas Codex, checked below, may hold
  // just the name of a variable.
  EXPECT_EQ(claude["mcpServers"]["brivane"]["headers"]["Authorization"], "Bearer " + f.token);
  auto codex = read_file(f.home / ".codex" / "config.toml");
  EXPECT_NE(codex.find("[mcp_servers.brivane]"), std::string::npos) << codex;
  EXPECT_EQ(codex.find(f.token), std::string::npos);

  // Reads back the files that the real tools wrote, which shows that the host understands their
  // true format and not just the scripts' version of it.
  auto statuses = f.host->call("get_mcp_client_statuses", Json::object(), 60s);
  for (auto id : {"claude", "codex"}) {
    EXPECT_EQ(f.row(statuses, id)["message"], "Connected to the current brivane MCP endpoint.") << id;
  }
  // Run again: the earlier entry is removed first, so the second add succeeds too.
  auto again = f.host->call("configure_mcp_clients", Json::object(), 180s);
  for (auto id : {"claude", "codex"}) EXPECT_EQ(f.row(again, id)["success"], true) << f.row(again, id).dump();
}
