// browser_manage: the agent steers a space's embedded browser. The tool keeps the space's address
// in the store and tells the front end, whose browser view does the navigation.
#include "mcp/browser_tool.hpp"

#include "mcp/catalogue.hpp"

namespace brivane {

namespace {

// The search page that takes the text the agent typed at its end; the front end's browser tool
// uses the same page (both read ui/src/browser/browserPages.json).
const char* const kWebSearchUrl = BRIVANE_WEB_SEARCH_URL;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string browser_key(const std::string& space_id) { return "brivane-browser-" + space_id; }

}  // namespace

std::string form_urlencode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string normalize_browser_url(std::string_view t) {
  if (starts_with(t, "http://") || starts_with(t, "https://")) return std::string(t);
  if (starts_with(t, "localhost") || starts_with(t, "127.")) return "http://" + std::string(t);
  if (t.find('.') != std::string_view::npos) return "https://" + std::string(t);
  return kWebSearchUrl + form_urlencode(t);
}

ToolOutcome browser_manage(App& app, const Params& params) {
  auto action = *params.text("action");
  auto space = resolve_space_id(params.text("space_id"));
  if (!space.ok()) return tool_error(space.error);
  const std::string& space_id = *space.value;

  Json stored = nullptr;
  if (auto value = read_store_value(browser_key(space_id)); value.ok() && *value.value) stored = **value.value;

  if (action == "status") return json_tool_result(Json{{"spaceId", space_id}, {"url", stored}});

  if (action == "navigate") {
    auto requested = require_text(params.text("url"), "url");
    if (!requested.ok()) return tool_error(requested.error);
    auto address = normalize_browser_url(*requested.value);
    if (!starts_with(address, "http://") && !starts_with(address, "https://"))
      return tool_error("Only HTTP(S) navigation is allowed");
    if (auto err = write_store_value(browser_key(space_id), address)) return tool_error(*err);
    if (auto err = emit_ai_control_event(
            app, {"browser", space_id, Json{{"action", "navigate"}, {"url", address}}, {}, {}, {}}))
      return tool_error(*err);
    return json_tool_result(Json{{"action", "navigate"}, {"spaceId", space_id}, {"url", address}});
  }

  // back, forward, reload: the stored address stays, the browser does not tell where it lands.
  if (auto err = emit_ai_control_event(app, {"browser", space_id, Json{{"action", action}}, {}, {}, {}}))
    return tool_error(*err);
  return json_tool_result(Json{{"action", action}, {"spaceId", space_id}, {"url", stored}});
}

}  // namespace brivane
