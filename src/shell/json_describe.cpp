/*
 * Puts JSON values and argument payloads into words for error messages. Whenever parse_arguments
 * returns a reason it also leaves an empty object in `out`, and it relies on describe_json to name
 * a value of the wrong type.
 */
#include "shell/json_describe.hpp"

namespace brivane {

using Json = nlohmann::json;

std::string describe_json(const nlohmann::json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: {
      std::string out = "string \"";
      for (char c : v.get_ref<const std::string&>()) {
        // Only quotes and backslashes gain a backslash, so a"b reads as string "a\"b"; control
        // characters pass through raw.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      return out + "\"";
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::optional<std::string> parse_arguments(std::string_view payload, nlohmann::json& out) {
  try {
    out = Json::parse(payload);
  } catch (const Json::parse_error& e) {
    out = Json::object();
    // "[json.exception.parse_error.101] parse error at line 1, column 9: ..." without its tag.
    std::string_view what = e.what();
    if (auto tag_end = what.find("] "); what.rfind("[json.exception.", 0) == 0 && tag_end != std::string_view::npos)
      what.remove_prefix(tag_end + 2);
    // Copied here because `what` views memory that `e` owns.
    return "the arguments are not valid JSON: " + std::string(what);
  }
  if (!out.is_object()) {
    // Built before `out` is overwritten: the payload 5 gives "invalid type: integer `5`, expected
    // a map of arguments".
    std::string reason = "invalid type: " + describe_json(out) + ", expected a map of arguments";
    out = Json::object();
    return reason;
  }
  return std::nullopt;
}

}  // namespace brivane
