// The parameter records of the agent tools, their generated input schemas and the decoder.
#include "mcp/params.hpp"

#include <mutex>
#include <unordered_map>

#include "shell/json_describe.hpp"

namespace brivane {

using FT = FieldType;

// These lists feed both the generated schema and the decoder, so a value added here is advertised
// and accepted at once. Values are compared exactly: `Commit` is refused where `commit` is listed.
const EnumDef kGitAction{"GitAction",
                         {"status", "diff", "stage", "unstage", "commit", "branches", "create_branch", "switch_branch",
                          "delete_branch", "pull", "push"}};
const EnumDef kAppsAction{"AppsAction", {"list", "add", "update", "remove", "start", "stop", "logs"}};
const EnumDef kKanbanAction{
    "KanbanAction",
    {"get", "get_task", "add_column", "delete_column", "add_task", "update_task", "move_task", "delete_task"}};
const EnumDef kBrowserAction{"BrowserAction", {"status", "navigate", "back", "forward", "reload"}};
const EnumDef kTerminalsAction{"TerminalsAction", {"list", "add", "rename", "close", "send_input"}};
const EnumDef kSplitDirection{"SplitDirection", {"right", "down"}};
const EnumDef kPriority{"Priority", {"low", "medium", "high"}};

namespace {
// Shared description texts. As pointers to literals they are set before the records below are
// built, which copy them at program start.
const char* const kActiveSpace = "Workspace ID. Defaults to the active workspace.";
const char* const kSelectedSpace = "Workspace ID. Defaults to the currently selected workspace.";
const char* const kChainSteps =
    "Chain steps with `;` (for example `cd brivane-ui; npm run dev`); do not use `&&`, which Windows PowerShell 5.1 "
    "rejects.";
}  // namespace

// Each row gives the key, the type, the value list for enum types and the description. A
// description of nullopt leaves that key out of the schema. Only `action` must be present:
// decode_params does not check that an action has the other fields it needs, such as `message` for
// commit.
const ParamRecord kGitParams{
    "GitParams",
    {{"action", FT::Enum, &kGitAction, std::nullopt},
     {"space_id", FT::OptionalText, nullptr, kActiveSpace},
     {"repository", FT::OptionalText, nullptr,
      "Repository path relative to the workspace. Defaults to the workspace repository or its first direct child "
      "repository."},
     {"path", FT::OptionalText, nullptr, "Workspace-relative file path for diff, stage, and unstage."},
     {"staged", FT::OptionalFlag, nullptr, "Return the staged diff instead of the working-tree diff."},
     {"message", FT::OptionalText, nullptr, "Commit message for commit."},
     {"branch", FT::OptionalText, nullptr, "Branch name for create_branch, switch_branch, and delete_branch."}}};

// The command text starts as a std::string because two C string pointers cannot be joined with
// `+`. The limits named for tail_lines are prose for the agent; the schema and the decoder do not
// enforce them.
const ParamRecord kAppsParams{
    "AppsParams",
    {{"action", FT::Enum, &kAppsAction, "Operation to perform."},
     {"space_id", FT::OptionalText, nullptr, kSelectedSpace},
     {"app_id", FT::OptionalText, nullptr, "Launcher ID. Use list first when it is unknown."},
     {"name", FT::OptionalText, nullptr,
      "Launcher display name. It can identify an existing launcher when app_id is omitted."},
     {"command", FT::OptionalText, nullptr,
      std::string("Shell command saved in the launcher. It runs through PowerShell on Windows and the user's login "
                  "shell elsewhere. ") +
          kChainSteps},
     {"tail_lines", FT::OptionalCount, nullptr,
      "Number of final log lines to return. Defaults to 120 and is capped at 500."},
     {"query", FT::OptionalText, nullptr, "Optional case-insensitive substring used to filter log lines."}}};

// `column` and `target_column` accept an ID or a title, and the decoder does not tell which was
// given: both arrive as plain text.
const ParamRecord kKanbanParams{
    "KanbanParams",
    {{"action", FT::Enum, &kKanbanAction, "Operation to perform."},
     {"space_id", FT::OptionalText, nullptr, kSelectedSpace},
     {"column", FT::OptionalText, nullptr, "Column ID or exact column title."},
     {"target_column", FT::OptionalText, nullptr, "Target column ID or exact title for move_task."},
     {"task_id", FT::OptionalText, nullptr, "Task ID for update, move, or delete."},
     {"title", FT::OptionalText, nullptr, "Column title for add_column, or task title for add_task/update_task."},
     {"description", FT::OptionalText, nullptr, "Task description."},
     {"priority", FT::OptionalEnum, &kPriority, "Task priority."},
     {"force", FT::OptionalFlag, nullptr, "Required to delete a non-empty column."}}};

const ParamRecord kBrowserParams{
    "BrowserParams",
    {{"action", FT::Enum, &kBrowserAction, std::nullopt},
     {"space_id", FT::OptionalText, nullptr, kActiveSpace},
     {"url", FT::OptionalText, nullptr, "HTTP(S) URL, localhost address, domain, or search text for navigate."}}};

// An omitted `submit` decodes as absent and not as false, so the default in its description has to
// be applied by the reader of the value.
const ParamRecord kTerminalsParams{
    "TerminalsParams",
    {{"action", FT::Enum, &kTerminalsAction, "Operation to perform."},
     {"space_id", FT::OptionalText, nullptr, kSelectedSpace},
     {"terminal_id", FT::OptionalText, nullptr, "Terminal ID for rename, close, and send_input."},
     {"target_terminal_id", FT::OptionalText, nullptr,
      "Existing terminal to split when adding. Defaults to the final terminal in the layout."},
     {"direction", FT::OptionalEnum, &kSplitDirection, "Add the terminal to the right or below its target."},
     {"title", FT::OptionalText, nullptr, "Optional title for add or rename."},
     {"initial_command", FT::OptionalText, nullptr,
      std::string("Command run once in a newly added terminal. ") + kChainSteps},
     {"input", FT::OptionalText, nullptr, "Text sent to an existing terminal for send_input."},
     {"submit", FT::OptionalFlag, nullptr, "Append Enter after send_input. Defaults to false."}}};

const ParamRecord kMemorySpaceParams{"MemorySpaceParams", {{"space_id", FT::OptionalText, nullptr, kActiveSpace}}};

// `query` has to stay a required type, because search_tool dereferences it unchecked. The numbers
// in the limit text repeat kSearchDefault and kSearchMax in memory_tools.cpp and must be changed
// together with them.
const ParamRecord kMemoryQueryParams{
    "MemoryQueryParams",
    {{"space_id", FT::OptionalText, nullptr, kActiveSpace},
     {"query", FT::Text, nullptr, "Natural-language task, symbol name, file, or concept to retrieve."},
     {"limit", FT::OptionalCount, nullptr, "Maximum results (default 30, maximum 100)."}}};

// `task` is dereferenced unchecked by memory_context_for_task, so it must stay required. The 4000
// repeats kBudgetDefault.
const ParamRecord kMemoryContextParams{
    "MemoryContextParams",
    {{"space_id", FT::OptionalText, nullptr, kActiveSpace},
     {"task", FT::Text, nullptr, "The concrete development task the agent is about to perform."},
     {"token_budget", FT::OptionalCount, nullptr, "Approximate context budget in tokens (default 4000)."}}};

// record_memory_entry relies on `title` and `body` being required.
const ParamRecord kMemoryRecordParams{
    "MemoryRecordParams",
    {{"space_id", FT::OptionalText, nullptr, kActiveSpace},
     {"title", FT::Text, nullptr, "Short stable title."},
     {"body", FT::Text, nullptr, "Full structured content, rationale, or next steps."},
     {"source_path", FT::OptionalText, nullptr, "Optional workspace-relative source file."}}};

const ParamRecord kMemorySupersedeParams{
    "MemorySupersedeParams",
    {{"space_id", FT::OptionalText, nullptr, std::nullopt},
     {"id", FT::Text, nullptr, "Existing memory note ID to mark stale."},
     {"replacement_id", FT::Text, nullptr, "Replacement memory note ID."}}};

// ---- decoded values ---------------------------------------------------------------------------------

std::optional<std::string> Params::text(const std::string& key) const {
  // Serves enum fields too, since they are stored as strings. get() throws when the stored value
  // has another type, so a key must be read with the accessor that matches its field type.
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second.get<std::string>();
}

// Absent and false stay apart: nullopt means the call did not give the flag.
std::optional<bool> Params::flag(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second.get<bool>();
}

// field_mismatch has already refused negative numbers and fractions, so the value fits unsigned 64
// bits.
std::optional<std::uint64_t> Params::count(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second.get<std::uint64_t>();
}

// ---- input schemas ------------------------------------------------------------------------------------

namespace {

const char* const kCountTypeName = "uint64";

// Turns a record into a JSON Schema with one property per field. It has to agree with
// field_mismatch: a type admitted here but refused there would mislead the agent.
nlohmann::json generate_schema(const ParamRecord& record) {
  using J = nlohmann::json;
  J root{{"type", "object"}, {"properties", J::object()}};
  J defs = J::object();
  for (const auto& f : record.fields) {
    J prop;
    // Besides returning the reference, this enters the enum into `defs`, so only enums in use are
    // listed. A second field with the same enum overwrites the entry with equal content.
    auto ref = [&] {
      defs[f.enumeration->name] = J{{"type", "string"}, {"enum", f.enumeration->values}};
      return J{{"$ref", "#/$defs/" + f.enumeration->name}};
    };
    switch (f.type) {
      case FT::Text: prop = J{{"type", "string"}}; break;
      // Null is allowed beside the real type because decode_params treats a null in an optional
      // field as absent.
      case FT::OptionalText: prop = J{{"type", J::array({"string", "null"})}}; break;
      case FT::OptionalFlag: prop = J{{"type", J::array({"boolean", "null"})}}; break;
      case FT::OptionalCount:
        // The minimum of 0 matches the decoder's refusal of negative numbers.
        prop = J{{"format", "uint"}, {"minimum", 0}, {"type", J::array({"integer", "null"})}};
        break;
      case FT::Enum: prop = ref(); break;
      // A reference cannot carry an extra null type, so the optional form offers the reference and
      // null as alternatives.
      case FT::OptionalEnum: prop = J{{"anyOf", J::array({ref(), J{{"type", "null"}}})}}; break;
    }
    // Draft 2020-12 allows a description next to `$ref`; older drafts ignored such neighbours.
    if (f.description) prop["description"] = *f.description;
    root["properties"][f.key] = std::move(prop);
    // The first push_back turns the missing entry into an array, so a record without required
    // fields, such as kMemorySpaceParams, has no `required` key at all.
    if (f.required()) root["required"].push_back(f.key);
  }
  root["title"] = record.name;
  root["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  if (!defs.empty()) root["$defs"] = std::move(defs);
  return root;
}

// Why a present value does not fit the field, or nothing when it fits.
std::optional<std::string> field_mismatch(const FieldSpec& f, const nlohmann::json& v, nlohmann::json& out) {
  auto invalid_type = [&](const std::string& wanted) {
    return "invalid type: " + describe_json(v) + ", expected " + wanted;
  };
  switch (f.type) {
    case FT::Text:
    case FT::OptionalText:
      // Nothing is converted: the number 5 is refused for a text field. An empty string passes.
      if (!v.is_string()) return invalid_type("a string");
      out = v;
      return std::nullopt;
    case FT::OptionalFlag:
      if (!v.is_boolean()) return invalid_type("a boolean");
      out = v;
      return std::nullopt;
    case FT::OptionalCount:
      // Tested before the signed case so that the full unsigned range survives: a value above the
      // signed 64-bit maximum would turn negative if read as int64.
      if (v.is_number_unsigned()) {
        out = v;
        return std::nullopt;
      }
      // Only signed integers get this far, as the unsigned ones have returned. -1 is refused, and
      // a non-negative one is stored as unsigned, so Params::count reads one kind of number.
      if (v.is_number_integer()) {
        if (v.get<std::int64_t>() < 0) return "invalid value: " + describe_json(v) + ", expected " + kCountTypeName;
        out = v.get<std::uint64_t>();
        return std::nullopt;
      }
      // Floating-point numbers end here too, even whole ones: 30.0 is refused where 30 is
      // accepted.
      return invalid_type(kCountTypeName);
    case FT::Enum:
    case FT::OptionalEnum: {
      const auto& values = f.enumeration->values;
      std::string given;
      if (v.is_string()) {
        given = v.get<std::string>();
      } else if (v.is_object()) {
        // An enum value may also come as an object with the value as its single key and null as
        // content: {"status": null} means the same as "status". An empty object or one with two
        // keys is refused.
        if (v.size() != 1) return std::string("invalid value: map, expected map with a single key");
        given = v.begin().key();
        bool known = false;
        // The name is checked before the content, so {"foo": 1} is reported as an unknown variant
        // and not for its 1.
        for (const auto& value : values) known = known || value == given;
        if (!known) return "unknown variant `" + given + "`, expected " + expected_values(values);
        if (!v.begin().value().is_null()) return "invalid type: " + describe_json(v.begin().value()) + ", expected unit";
      } else {
        return invalid_type("string or map");
      }
      for (const auto& value : values)
        if (value == given) {
          // Both spellings are stored as the plain string, so readers of Params need not know
          // which one was sent.
          out = given;
          return std::nullopt;
        }
      return "unknown variant `" + given + "`, expected " + expected_values(values);
    }
  }
  // Each case above returns, so only a type without a case gets here, and its value would count as
  // fitting while `out` stays null.
  return std::nullopt;
}

}  // namespace

// The record's address is the cache key, so a record must live as long as the program and not
// change after its first use, as the constants above do. Without a record the answer is an object
// schema with no properties.
const nlohmann::json& input_schema(const ParamRecord* record) {
  static const nlohmann::json empty{{"properties", nlohmann::json::object()}, {"type", "object"}};
  if (!record) return empty;
  // Generated once per record and shared by every thread afterwards.
  static std::mutex mutex;
  // The returned reference is used after the lock is released. That holds because entries are
  // never erased or changed, and an unordered_map keeps its elements in place when it grows.
  static std::unordered_map<const ParamRecord*, nlohmann::json> cache;
  std::lock_guard lock(mutex);
  auto it = cache.find(record);
  // Generation runs under the lock, so two threads asking for the same record first cannot both
  // build it.
  if (it == cache.end()) it = cache.emplace(record, generate_schema(*record)).first;
  return it->second;
}

// Checks the given values first and the missing fields last, and stops at the first failure.
// `arguments` should be an object or null: null has no entries, while key() throws on the elements
// of an array.
Result<Params> decode_params(const ParamRecord* record, const nlohmann::json& arguments) {
  Params params;
  // A tool without a record takes no parameters, so whatever was sent is ignored.
  if (!record) return Result<Params>{std::move(params), {}};
  // nlohmann objects iterate their keys in ascending byte order: the first bad key in that
  // order is the one reported.
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    const FieldSpec* spec = nullptr;
    for (const auto& f : record->fields)
      if (f.key == it.key()) spec = &f;
    if (!spec) continue;  // keys that name no field are skipped
    const auto& v = it.value();
    // Null in an optional field counts as absent, so the tool's default applies. In a required
    // field it goes on to field_mismatch, which refuses it as an invalid type.
    if (v.is_null() && !spec->required()) continue;
    nlohmann::json value;
    if (auto why = field_mismatch(*spec, v, value)) return Result<Params>::fail(*why);
    params.set(spec->key, std::move(value));
  }
  // Missing fields are reported in the record's order, and only when all given values fit. For
  // kMemoryRecordParams, {"title": 5} fails on the type of `title`, while {"title": "x"} fails
  // with "missing field `body`".
  for (const auto& f : record->fields)
    if (f.required() && !params.has(f.key)) return Result<Params>::fail("missing field `" + f.key + "`");
  return Result<Params>{std::move(params), {}};
}

}  // namespace brivane
