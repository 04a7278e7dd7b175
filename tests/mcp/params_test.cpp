// The tools' parameter records: the decoder's messages and the published input schemas.
#include <gtest/gtest.h>

#include "mcp/params.hpp"

using namespace brivane;
using Json = nlohmann::json;

namespace {

// Folds both outcomes into one string, the fixed "ok" or the decoder's message, so that a single
// equality check covers accepted and refused input. The arguments must be well-formed JSON:
// Json::parse throws on anything else before the decoder runs.
std::string decode_error(const ParamRecord& record, const std::string& arguments) {
  auto r = decode_params(&record, Json::parse(arguments));
  return r.ok() ? "ok" : r.error;
}

}  // namespace

// Each row is compared with the whole message, so a change of wording, quoting or value order in
// the decoder fails here.
TEST(Params, DecoderMessages) {
  // Shared by the rows for `Status` and `nope`: matching is case-sensitive, and the message lists
  // the accepted values in this order.
  const std::string git_values =
      "one of `status`, `diff`, `stage`, `unstage`, `commit`, `branches`, `create_branch`, `switch_branch`, "
      "`delete_branch`, `pull`, `push`";
  // The record is held by reference, so each row must name an object that outlives the table,
  // never a temporary.
  struct Case {
    const ParamRecord& record;
    std::string arguments;
    std::string expected;
  };
  // An enum value is either a string or a map with one key whose value is null: {"status":null}
  // passes, {"status":1} fails on the 1, and zero or two keys fail alike. Null is fine for the
  // optional `direction` but a type error for the required `query`. A limit of 10.0 is refused
  // although it is whole, while 18446744073709551615, the largest 64-bit unsigned value, passes.
  // With both supersede ids wrong, the message is about `id`, though it is written second: Json
  // keeps object keys sorted, so the written order is already lost.
  std::vector<Case> cases = {
      {kKanbanParams, "{}", "missing field `action`"},
      {kAppsParams, R"({"action":"list","bogus":[1,2]})", "ok"},
      {kTerminalsParams, R"({"action":"add","direction":null})", "ok"},
      {kTerminalsParams, R"({"action":"add","direction":"left"})", "unknown variant `left`, expected `right` or `down`"},
      {kGitParams, R"({"action":"Status"})", "unknown variant `Status`, expected " + git_values},
      {kGitParams, R"({"action":{"status":null}})", "ok"},
      {kGitParams, R"({"action":{}})", "invalid value: map, expected map with a single key"},
      {kGitParams, R"({"action":{"pull":null,"push":null}})", "invalid value: map, expected map with a single key"},
      {kGitParams, R"({"action":{"status":1}})", "invalid type: integer `1`, expected unit"},
      {kGitParams, R"({"action":{"nope":null}})", "unknown variant `nope`, expected " + git_values},
      {kGitParams, R"({"action":3})", "invalid type: integer `3`, expected string or map"},
      {kMemoryQueryParams, R"({"query":"x","limit":10.0})", "invalid type: floating point `10.0`, expected uint64"},
      {kMemoryQueryParams, R"({"query":"x","limit":-5})", "invalid value: integer `-5`, expected uint64"},
      {kMemoryQueryParams, R"({"query":"x","limit":0})", "ok"},
      {kMemoryQueryParams, R"({"query":"x","limit":18446744073709551615})", "ok"},
      {kMemoryQueryParams, R"({"query":5})", "invalid type: integer `5`, expected a string"},
      {kMemoryQueryParams, R"({"query":null})", "invalid type: null, expected a string"},
      {kMemoryRecordParams, "{}", "missing field `title`"},
      {kMemoryRecordParams, R"({"title":"t"})", "missing field `body`"},
      {kMemoryRecordParams, R"({"title":"","body":"  "})", "ok"},  // blankness is judged by the tools
      {kMemorySupersedeParams, R"({"replacement_id":2,"id":1})", "invalid type: integer `1`, expected a string"},
      {kBrowserParams, R"({"space_id":7,"action":"open"})",
       "unknown variant `open`, expected one of `status`, `navigate`, `back`, `forward`, `reload`"},
      {kTerminalsParams, R"({"action":"send_input","submit":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {kTerminalsParams, R"({"action":"list","title":"say \"hi\" \\o/"})", "ok"},
      {kTerminalsParams, R"({"action":"list","title":["a"]})", "invalid type: sequence, expected a string"},
      {kKanbanParams, R"({"action":"get","force":{}})", "invalid type: map, expected a boolean"},
      {kKanbanParams, R"({"action":"add_task","priority":"urgent"})",
       "unknown variant `urgent`, expected one of `low`, `medium`, `high`"},
      {kMemorySpaceParams, "{}", "ok"},
  };
  // EXPECT keeps the loop going after a mismatch, and the streamed arguments tell which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.record, c.arguments), c.expected) << c.arguments;
}

TEST(Params, DecodedValuesAndAbsentOptionals) {
  // The action uses the map form here; it must read back as the plain name, just as the string
  // form would.
  auto r = decode_params(&kKanbanParams, Json::parse(R"({"action":{"move_task":null},"priority":"high","force":null,
                                                         "task_id":"t1","column":""})"));
  // ASSERT, because the lines below dereference the value, which a failed decode may not have.
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value->text("action"), "move_task");
  EXPECT_EQ(r.value->text("priority"), "high");
  // An empty string is a value of its own: an absent optional would compare unequal to "".
  EXPECT_EQ(r.value->text("column"), "");
  // An explicit null and a missing key read the same: `force` is null, `space_id` is not given,
  // and both come back without a value.
  EXPECT_FALSE(r.value->flag("force").has_value());
  EXPECT_FALSE(r.value->text("space_id").has_value());
  auto q = decode_params(&kMemoryQueryParams, Json::parse(R"({"query":"q","limit":18446744073709551615})"));
  ASSERT_TRUE(q.ok());
  // The count has to stay in unsigned 64-bit form all the way; a signed integer or a double cannot
  // hold this number exactly.
  EXPECT_EQ(q.value->count("limit"), 18446744073709551615ull);
  // A tool without a record reads nothing, whatever it is given.
  EXPECT_TRUE(decode_params(nullptr, Json::parse(R"({"anything":[1]})")).ok());
}

TEST(Params, PublishedSchemas) {
  const auto& kanban = input_schema(&kKanbanParams);
  EXPECT_EQ(kanban["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(kanban["title"], "KanbanParams");
  EXPECT_EQ(kanban["type"], "object");
  EXPECT_EQ(kanban["required"], Json::array({"action"}));
  // Json equality ignores the order of object keys but not of array elements, so the order of the
  // enum values is checked too.
  EXPECT_EQ(kanban["$defs"], Json::parse(R"({
    "KanbanAction": {"enum": ["get","get_task","add_column","delete_column","add_task","update_task","move_task",
                              "delete_task"], "type": "string"},
    "Priority": {"enum": ["low","medium","high"], "type": "string"}})"));
  // An optional enum field becomes a choice between the shared definition and null; the required
  // `action` below is a bare reference.
  EXPECT_EQ(kanban["properties"]["priority"],
            Json::parse(R"({"anyOf":[{"$ref":"#/$defs/Priority"},{"type":"null"}],"description":"Task priority."})"));
  EXPECT_EQ(kanban["properties"]["action"],
            Json::parse(R"({"$ref":"#/$defs/KanbanAction","description":"Operation to perform."})"));
  // An optional plain field needs no anyOf: null simply joins the list of types.
  EXPECT_EQ(kanban["properties"]["force"],
            Json::parse(R"({"description":"Required to delete a non-empty column.","type":["boolean","null"]})"));
  // Keys come out in byte order at every level.
  auto text = kanban.dump();
  // Equality of Json values cannot see key order, so positions in the dumped text are compared:
  // "$d" sorts before "$s", and "tar" before "tas".
  EXPECT_LT(text.find("\"$defs\""), text.find("\"$schema\""));
  EXPECT_LT(text.find("\"target_column\""), text.find("\"task_id\""));

  // With no required field and no enum, `required` and `$defs` are left out altogether rather than
  // published empty.
  const auto& space = input_schema(&kMemorySpaceParams);
  EXPECT_FALSE(space.contains("required"));
  EXPECT_FALSE(space.contains("$defs"));
  EXPECT_EQ(space.dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"space_id":{"description":)"
            R"("Workspace ID. Defaults to the active workspace.","type":["string","null"]}},"title":)"
            R"("MemorySpaceParams","type":"object"})");

  const auto& query = input_schema(&kMemoryQueryParams);
  // The maximum of 100 appears only in the description, not as a schema keyword, which agrees with
  // the decoder accepting far larger limits.
  EXPECT_EQ(query["properties"]["limit"],
            Json::parse(R"({"description":"Maximum results (default 30, maximum 100).","format":"uint","minimum":0,
                            "type":["integer","null"]})"));
  EXPECT_EQ(query["properties"]["query"]["type"], "string");
  // `title` before `body` is not alphabetical: sorting applies to object keys, while this array
  // keeps its own order.
  EXPECT_EQ(input_schema(&kMemoryRecordParams)["required"], Json::array({"title", "body"}));
  EXPECT_EQ(input_schema(&kMemorySupersedeParams)["required"], Json::array({"id", "replacement_id"}));
  EXPECT_FALSE(input_schema(&kMemorySupersedeParams)["properties"]["space_id"].contains("description"));
  EXPECT_EQ(input_schema(&kTerminalsParams)["$defs"].size(), 2u);
  // A tool without a record still publishes an object schema, but a bare one with no `$schema` or
  // `title`.
  EXPECT_EQ(input_schema(nullptr).dump(), R"({"properties":{},"type":"object"})");
}
