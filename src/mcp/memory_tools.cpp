// The eleven memory tools: an agent reads and writes a space's code memory. Each resolves the
// space, opens its index through the registry (the folder as the space stores it), applies its
// defaults and caps, runs one operation of the code memory and prints that operation's record.
// None asks for approval and none reads the memory settings.
#include <algorithm>

#include "mcp/catalogue.hpp"
#include "mcp/memory_tools.hpp"
#include "memory/memory_services.hpp"
#include "workspace/git_run.hpp"
#include "shell/app.hpp"

namespace brivane {

namespace {

// Default and cap pairs for capped(). The default counts only when the call gives no limit, and
// the cap cuts larger ones. There is no floor here, so a limit of 0 is passed on as 0.
constexpr std::uint64_t kSearchDefault = 30, kSearchMax = 100;
constexpr std::uint64_t kSymbolDefault = 20, kSymbolMax = 100;
constexpr std::uint64_t kGraphDefault = 50, kGraphMax = 200;
// Unlike the limits above, the budget also has a floor. It is applied with std::clamp, which needs
// kBudgetMin to stay at or below kBudgetMax.
constexpr std::uint64_t kBudgetDefault = 4000, kBudgetMin = 256, kBudgetMax = 32000;

// The space of the call (given, else the active one) and its index, or the failure's text.
memory::Result<memory::MemoryIndexConfig> open_index(App& app, const Params& params) {
  // An omitted space_id goes in as an empty optional, so the choice of the active space is made in
  // resolve_space_id. Its value may be read only after the ok() check.
  auto space = resolve_space_id(params.text("space_id"));
  if (!space.ok()) return memory::Error{space.error};
  return MemoryRegistry::open_space(app, *space.value, std::nullopt);
}

// With the search constants, no limit gives 30, 500 gives 100 and 7 stays 7.
std::uint64_t capped(std::optional<std::uint64_t> given, std::uint64_t fallback, std::uint64_t cap) {
  return std::min(given.value_or(fallback), cap);
}

// "memory-updated" with a payload of sorted keys; a failed emit is ignored.
void emit_memory_updated(App& app, const Json& payload) {
  // A plain dump throws on text that is not valid UTF-8. The replace handler writes the
  // replacement character for such bytes, so the event still goes out.
  app.emit(memory::text::kMemoryUpdated, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Shared body of memory_search and memory_get_symbol. `query` is dereferenced without a check, so
// the tool's parameter record must make it required, as kMemoryQueryParams does: decode_params
// then refuses a call without it.
ToolOutcome search_tool(App& app, const Params& params, std::uint64_t fallback, std::uint64_t cap, bool symbols_only) {
  auto index = open_index(app, params);
  if (!index) return tool_error(index.error());
  auto hits = memory::search_index(index->db_path, *params.text("query"), capped(params.count("limit"), fallback, cap));
  if (!hits) return tool_error(hits.error());
  // The filter runs after the limit was applied, so the limit bounds the hits searched, and fewer
  // symbols than that may come back.
  if (symbols_only) return pretty_list_tool_result(memory::hits_json(memory::keep_symbol_hits(std::move(*hits))));
  return pretty_list_tool_result(memory::hits_json(*hits));
}

// `kind` goes both into the stored note and into the event. `title` and `body` must be required
// fields, since they are dereferenced unchecked; `source_path` may be absent and is handed on as
// an optional.
ToolOutcome record_memory_entry(App& app, const Params& params, const char* kind) {
  auto index = open_index(app, params);
  if (!index) return tool_error(index.error());
  auto note = memory::insert_note(*index, kind, *params.text("title"), *params.text("body"), params.text("source_path"));
  if (!note) return tool_error(note.error());
  // Sent only once the note is stored, so a failed insert announces nothing.
  emit_memory_updated(app, Json{{"kind", kind}, {"spaceId", index->space_id}});
  return pretty_list_tool_result(memory::note_json(*note));
}

}  // namespace

// A failure and an empty output look the same to the caller: an empty `git status --short` can
// mean no changes or that git did not run.
std::string git_output(const std::string& folder, const std::vector<std::string>& args) {
  auto output = run_git(folder, args);
  return output.ok() ? output.value() : "";
}

ToolOutcome memory_status(App& app, const Params& params) {
  auto index = open_index(app, params);
  if (!index) return tool_error(index.error());
  auto status = memory::read_index_status(*index);
  if (!status) return tool_error(status.error());
  return pretty_list_tool_result(memory::status_json(*status));
}

ToolOutcome memory_search(App& app, const Params& params) {
  return search_tool(app, params, kSearchDefault, kSearchMax, false);
}

ToolOutcome memory_get_symbol(App& app, const Params& params) {
  return search_tool(app, params, kSymbolDefault, kSymbolMax, true);
}

ToolOutcome memory_recent_changes(App& app, const Params& params) {
  auto index = open_index(app, params);
  if (!index) return tool_error(index.error());
  Json indexed_commit = nullptr;
  // A status that cannot be read is not an error here, unlike in memory_status: indexedCommit
  // stays null and the git texts are still answered. It is also null when the index has no commit.
  if (auto status = memory::read_index_status(*index); status && status->commit) indexed_commit = *status->commit;
  std::string folder = index->workspace_root.string();
  return json_tool_result(Json{
      {"commits", git_output(folder, {"log", "-10", "--pretty=format:%h %ad %s", "--date=short"})},
      {"indexedCommit", indexed_commit},
      {"workingTree", git_output(folder, {"status", "--short"})},
  });
}

ToolOutcome memory_context_for_task(App& app, const Params& params) {
  auto index = open_index(app, params);
  if (!index) return tool_error(index.error());
  // No budget gives 4000, 100 is raised to 256 and 50000 is lowered to 32000.
  std::uint64_t budget = std::clamp(params.count("token_budget").value_or(kBudgetDefault), kBudgetMin, kBudgetMax);
  auto selection = memory::build_context(*index, *params.text("task"), budget);
  if (!selection) return tool_error(selection.error());
  return pretty_list_tool_result(memory::selection_json(*selection));
}

ToolOutcome memory_graph(App& app, const Params& params) {
  auto index = open_index(app, params);
  if (!index) return tool_error(index.error());
  // `query` is passed as an optional and not dereferenced, so a graph can be asked for without
  // one.
  auto snapshot = memory::query_graph(*index, params.text("query"), capped(params.count("limit"), kGraphDefault, kGraphMax));
  if (!snapshot) return tool_error(snapshot.error());
  return pretty_list_tool_result(memory::snapshot_json(*snapshot));
}

ToolOutcome memory_refresh(App& app, const Params& params) {
  auto index = open_index(app, params);
  if (!index) return tool_error(index.error());
  auto summary = memory::refresh_index(*index);
  if (!summary) return tool_error(summary.error());
  // The record keeps its own key order for the agent's answer. The event needs sorted keys, so the
  // record is printed and parsed again into a Json, which orders them.
  OrderedJson record = memory::summary_json(*summary);
  emit_memory_updated(app, Json{{"result", Json::parse(record.dump())}, {"spaceId", index->space_id}});
  return pretty_list_tool_result(record);
}

// The three recording tools differ only in the kind they hand to record_memory_entry.
ToolOutcome memory_record_decision(App& app, const Params& params) { return record_memory_entry(app, params, "decision"); }
ToolOutcome memory_record_handoff(App& app, const Params& params) { return record_memory_entry(app, params, "handoff"); }
ToolOutcome memory_record_note(App& app, const Params& params) { return record_memory_entry(app, params, "note"); }

ToolOutcome memory_mark_superseded(App& app, const Params& params) {
  auto index = open_index(app, params);
  if (!index) return tool_error(index.error());
  // Both ids are required in kMemorySupersedeParams, which is what allows the unchecked
  // dereference. The copies are used again in the answer.
  std::string id = *params.text("id"), replacement = *params.text("replacement_id");
  if (auto done = memory::mark_note_superseded(*index, id, replacement); !done) return tool_error(done.error());
  return json_tool_result(Json{{"replacement", replacement}, {"superseded", id}});
}

}  // namespace brivane
