// workspaces_list: an agent's bearings, the stored spaces and the one the user has active.
#include "mcp/catalogue.hpp"
#include "mcp/store_records.hpp"

namespace brivane {

ToolOutcome workspaces_list(App&, const Params&) {
  auto spaces = load_spaces();
  if (!spaces.ok()) return tool_error(spaces.error);
  // The active id is reported as stored, even when no listed space bears it; an unreadable value is
  // no active space.
  Json active = nullptr;
  if (auto stored = read_store_value("brivane-active-space"); stored.ok() && *stored.value) active = **stored.value;
  Json listed = Json::array();
  for (const auto& space : *spaces.value) listed.push_back(value_form(space));
  return json_tool_result(Json{{"activeSpaceId", active}, {"workspaces", listed}});
}

}  // namespace brivane
