// The twelve "memory_" commands: thin bodies over the registry, the index operations and the
// settings, answering the front end's memory tool with the records of records.hpp.
#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

#include "memory/context_packet.hpp"
#include "memory/memory_registry.hpp"
#include "memory/memory_settings.hpp"
#include "memory/memory_texts.hpp"
#include "memory/notes.hpp"
#include "memory/records.hpp"
#include "memory/search.hpp"
#include "shell/app.hpp"
#include "shell/app_data.hpp"
#include "shell/command_groups.hpp"

namespace brivane {

namespace {

using namespace memory;
namespace fs = std::filesystem;

// The defaults apply when the caller gives no limit; the maxima cut larger requests down silently.
constexpr std::uint64_t kDefaultSearchLimit = 30;
constexpr std::uint64_t kMaxSearchLimit = 100;
constexpr std::uint64_t kDefaultGraphLimit = 50;
constexpr std::uint64_t kMaxGraphLimit = 200;
// The note lists take no limit from the caller, so this is their fixed bound.
constexpr std::uint64_t kListedNotes = 200;

Answer fail(const std::string& text) { return Answer::fail(text); }

void emit_memory_updated(App& app, const Json& payload) { emit_json(app, text::kMemoryUpdated, payload); }

// With either setting off this answers success and does nothing, not even opening the space, so
// the caller need not check the settings first. `memory_refresh` is the explicit request and does
// not look at them.
Answer memory_ensure_index(App& app, const Args& a) {
  auto settings = load_memory_settings();
  if (!settings.enabled || !settings.automatic_indexing) return Answer::ok();
  auto config = open_space(app, a.text("spaceId"), a.text("workdir"));
  if (!config) return fail(config.error());
  if (auto s = schedule_indexing(app, std::move(*config)); !s) return fail(s.error());
  return Answer::ok();
}

// Answers even when memory is disabled, with the setting reported in `enabled`. A running index
// job takes precedence over the counts, so a space with stored files still shows "indexing" while
// it is being refreshed.
Answer memory_status(App& app, const Args& a) {
  auto settings = load_memory_settings();
  auto config = open_space(app, a.text("spaceId"), a.optional_text("workdir"));
  if (!config) return fail(config.error());
  auto status = read_index_status(*config);
  if (!status) return fail(status.error());
  MemoryStatus out;
  out.enabled = settings.enabled;
  // The trimmed id: the one its indexing thread was registered under.
  if (app.state<MemoryRegistry>().is_indexing(config->space_id))
    out.state = "indexing";
  else
    out.state = status->file_count > 0 ? "ready" : "empty";
  out.indexed_files = status->file_count;
  out.symbols = status->symbol_count;
  out.nodes = status->node_count;
  out.edges = status->edge_count;
  out.database_bytes = status->database_bytes;
  // The index keeps seconds and the record carries milliseconds: 1700000000 becomes 1700000000000.
  // Without a stored time the field is left unset.
  if (status->indexed_at) out.last_indexed_at = *status->indexed_at * 1000;
  out.branch = status->branch;
  out.commit = status->commit;
  return Answer::ok(Json(to_json(out)));
}

Answer memory_search(App& app, const Args& a) {
  auto config = open_space(app, a.text("spaceId"), a.optional_text("workdir"));
  if (!config) return fail(config.error());
  // No limit gives 30, 500 gives 100, and 0 stays 0, since there is no lower bound.
  auto limit = std::min(a.optional_number("limit").value_or(kDefaultSearchLimit), kMaxSearchLimit);
  auto hits = search_index(config->db_path, a.text("query"), limit);
  if (!hits) return fail(hits.error());
  return Answer::ok(Json(to_json<nlohmann::ordered_json>(hits_to_nodes(std::move(*hits)))));
}

Answer memory_context(App& app, const Args& a) {
  auto packet = memory_context_for_task(app, a.text("spaceId"), a.optional_text("workdir"), a.text("task"),
                                        a.optional_number("tokenBudget"));
  if (!packet) return fail(packet.error());
  return Answer::ok(std::move(*packet));
}

Answer memory_graph(App& app, const Args& a) {
  auto config = open_space(app, a.text("spaceId"), a.optional_text("workdir"));
  if (!config) return fail(config.error());
  auto limit = std::min(a.optional_number("limit").value_or(kDefaultGraphLimit), kMaxGraphLimit);
  auto focus = a.optional_text("focusId");
  // With a focus the query is built around that node; without one it covers the space's graph. The
  // same limit goes to both.
  auto snapshot = focus ? query_graph_around(*config, *focus, limit) : query_graph(*config, std::nullopt, limit);
  if (!snapshot) return fail(snapshot.error());
  auto graph = graph_to_nodes(std::move(*snapshot));
  // The filters work on the nodes already fetched, after the limit, so a filtered graph can hold
  // fewer nodes than asked for, even when more of that kind are stored. An empty list filters
  // nothing.
  if (auto filters = a.optional_texts("filters"); filters && !filters->empty()) {
    std::erase_if(graph.nodes, [&](const MemoryNode& n) {
      return std::find(filters->begin(), filters->end(), n.kind) == filters->end();
    });
    // Edges follow the nodes: one stays only if both its ends survived, so the answer never gains
    // an edge to a node the filter took out. With A and B joined and only A's kind wanted, A is
    // left with no edge. The ids must be gathered after the nodes are erased.
    std::set<std::string> kept;
    for (const auto& n : graph.nodes) kept.insert(n.id);
    std::erase_if(graph.edges, [&](const MemoryEdge& e) { return !kept.count(e.source) || !kept.count(e.target); });
  }
  return Answer::ok(Json(to_json<nlohmann::ordered_json>(graph)));
}

Answer list_notes_of_kind(App& app, const Args& a, const char* kind) {
  auto config = open_space(app, a.text("spaceId"), a.optional_text("workdir"));
  if (!config) return fail(config.error());
  auto notes = list_notes(*config, std::string(kind), kListedNotes);
  if (!notes) return fail(notes.error());
  return Answer::ok(Json(to_json<nlohmann::ordered_json>(notes_to_nodes(std::move(*notes)))));
}

// With a space id, a space that cannot be opened is an error; without one, the whole list is
// scheduled.
Answer memory_refresh(App& app, const Args& a) {
  if (auto space_id = a.optional_text("spaceId")) {
    auto config = open_space(app, *space_id, a.optional_text("workdir"));
    if (!config) return fail(config.error());
    if (auto s = schedule_indexing(app, std::move(*config)); !s) return fail(s.error());
    return Answer::ok();
  }
  // "Rebuild all": every space of the list that has a folder; one that fails to resolve is passed over.
  auto spaces = read_spaces_list();
  if (!spaces) return fail(spaces.error());
  for (const auto& [id, workdir] : space_folders(*spaces)) {
    auto config = open_space(app, id, workdir);
    if (!config) continue;
    // A scheduling failure, unlike a failed open, ends the loop; the spaces before it stay
    // scheduled.
    if (auto s = schedule_indexing(app, std::move(*config)); !s) return fail(s.error());
  }
  return Answer::ok();
}

// The journal files need suffixes of their own, because "a.sqlite3-wal" does not end in
// ".sqlite3". A name such as "a.sqlite3.bak" is not matched and survives a clear.
bool is_database_file(const std::string& name) {
  for (std::string_view suffix : {".sqlite3", ".sqlite3-wal", ".sqlite3-shm"})
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  return false;
}

Answer memory_clear(App& app, const Args& a) {
  auto& registry = app.state<MemoryRegistry>();
  if (auto space_id = a.optional_text("spaceId")) {
    auto config = open_space(app, *space_id, a.optional_text("workdir"));
    if (!config) return fail(config.error());
    // An indexing run of the space may hold the database for a long while: then the clear is
    // handed off, and the event tells the page when the index is empty.
    auto key = config->space_id;
    // The work may run after this command has returned, so it owns its config and id and borrows
    // only `app`. `key` is copied beforehand because the capture moves `config` away. The event
    // carries the id as the caller gave it, while the registry is keyed by the config's id.
    auto cleared = registry.write_now_or_later(key, [&app, config = std::move(*config), space_id = *space_id] {
      auto s = clear_index(config);
      if (s) emit_memory_updated(app, Json{{"spaceId", space_id}, {"cleared", true}});
      return s;
    });
    // An empty result means the clear was handed off: the command then answers success before the
    // outcome is known. Only a clear that ran at once can report its error here.
    if (cleared && !*cleared) return fail(cleared->error());
    return Answer::ok();
  }
  // "Clear memory": every cached index emptied, then every database file deleted.
  if (registry.any_indexing()) return fail(text::kWaitForIndexing);
  // Emptying comes before deleting because failed removals are ignored below: a cached space's
  // index is then already empty if its file stays. An error here returns before the first file is
  // deleted.
  for (const auto& config : registry.cached_configs())
    if (auto s = clear_index(config); !s) return fail(s.error());
  auto dir = app_data_dir();
  if (!dir.ok()) return fail(dir.error);
  std::error_code ec;
  // The error codes keep the walk from throwing; a missing "memory" folder simply ends it, and the
  // command still succeeds.
  for (fs::directory_iterator it(dir.path / "memory", ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!is_database_file(name)) continue;
    std::error_code ignored;
    // A file that cannot be removed does not keep the others from being tried.
    fs::remove(it->path(), ignored);
  }
  // Dropped only now, since the loop above needs the cached configs.
  registry.clear_cache();
  // The null id tells this event from the clearing of one space.
  emit_memory_updated(app, Json{{"spaceId", nullptr}, {"cleared", true}});
  return Answer::ok();
}

Answer memory_get_settings(App&, const Args&) { return Answer::ok(Json(memory_settings_json(load_memory_settings()))); }

// The answer holds the settings that the save returned, not the object that was sent.
Answer memory_update_settings(App& app, const Args& a) {
  auto settings = decode_memory_settings(a.object("settings"));
  if (!settings) return fail(settings.error());
  auto saved = save_memory_settings(app, *settings);
  if (!saved) return fail(saved.error());
  return Answer::ok(Json(memory_settings_json(*saved)));
}

// The handoff note of a finished agent run.
std::string activity_body(const std::string& agent, std::uint64_t duration_ms, const std::string& workdir) {
  // One decimal: 12345 ms prints as "12.3". The largest 64-bit duration needs 19 characters, so
  // the buffer cannot overflow.
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(duration_ms) / 1000.0);
  return "Agent: " + agent + "\nDuration: " + seconds + "s\nWorkspace: " + workdir;
}

Answer memory_record_activity(App& app, const Args& a) {
  // With session memory off, the run is acknowledged and nothing is stored.
  if (!load_memory_settings().session_memory) return Answer::ok();
  auto workdir = a.text("workdir");
  auto config = open_space(app, a.text("spaceId"), workdir);
  if (!config) return fail(config.error());
  auto agent = a.text("agent");
  auto title = agent + " agent run completed";
  auto body = activity_body(agent, a.number("durationMs"), workdir);
  // The note waits for an indexing run that holds the database; the caller does not.
  auto key = config->space_id;
  // Indexing is scheduled inside the same work, so it follows the note even when the write is put
  // off, and a failed insert schedules nothing. The closure holds copies of its texts because it
  // may outlive this call.
  auto stored = app.state<MemoryRegistry>().write_now_or_later(key, [&app, config = std::move(*config), title, body] {
    auto note = insert_note(config, "handoff", title, body, std::nullopt);
    if (!note) return Status::fail(note.error());
    return schedule_indexing(app, config);
  });
  // As in `memory_clear`, an empty result means the write is still to come.
  if (stored && !*stored) return fail(stored->error());
  return Answer::ok();
}

// The check for the "settings" argument: nothing when the object decodes, else the decoder's
// message. It uses the decoder of `memory_update_settings`, so both accept the same objects.
std::optional<std::string> settings_mismatch(const Json& value) {
  auto settings = decode_memory_settings(value);
  if (settings) return std::nullopt;
  return settings.error();
}

}  // namespace

// Names and kinds here match what the handlers read: `text` goes with Text, `optional_number` with
// OptionalCount. Change a row and its handler together.
std::vector<CommandRow> memory_commands() {
  using K = ArgKind;
  // For commands that must name a space. `memory_refresh` and `memory_clear` declare an optional
  // id instead, since leaving it out means all spaces.
  const ArgSpec space{"spaceId", K::Text};
  const ArgSpec workdir{"workdir", K::OptionalText};
  return {
      {"memory_ensure_index", Mode::Sync, {space, {"workdir", K::Text}}, memory_ensure_index},
      {"memory_status", Mode::Sync, {space, workdir}, memory_status},
      {"memory_search", Mode::Sync, {space, workdir, {"query", K::Text}, {"limit", K::OptionalCount}}, memory_search},
      {"memory_context_for_task",
       Mode::Sync,
       {space, workdir, {"task", K::Text}, {"tokenBudget", K::OptionalCount}},
       memory_context},
      {"memory_graph",
       Mode::Sync,
       {space, workdir, {"filters", K::OptionalTexts}, {"focusId", K::OptionalText}, {"limit", K::OptionalCount}},
       memory_graph},
      {"memory_list_decisions", Mode::Sync, {space, workdir},
       [](App& app, const Args& a) { return list_notes_of_kind(app, a, "decision"); }},
      {"memory_list_handoffs", Mode::Sync, {space, workdir},
       [](App& app, const Args& a) { return list_notes_of_kind(app, a, "handoff"); }},
      {"memory_refresh", Mode::Sync, {{"spaceId", K::OptionalText}, workdir}, memory_refresh},
      {"memory_clear", Mode::Sync, {{"spaceId", K::OptionalText}, workdir}, memory_clear},
      {"memory_get_settings", Mode::Sync, {}, memory_get_settings},
      {"memory_update_settings", Mode::Sync, {{"settings", K::Object, settings_mismatch}}, memory_update_settings},
      {"memory_record_activity",
       Mode::Sync,
       {space, {"workdir", K::Text}, {"agent", K::Text}, {"durationMs", K::Count}},
       memory_record_activity},
  };
}

}  // namespace brivane
