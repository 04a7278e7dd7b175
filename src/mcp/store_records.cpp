// Strict decoding and the three written forms of the shared store records.
#include "mcp/store_records.hpp"

#include <set>
#include <stdexcept>

#include "shell/json_describe.hpp"
#include "shell/json_or_null.hpp"
#include "shell/json_strict.hpp"

namespace brivane {

namespace {

// A decoding failure: the message and where in the value it happened.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Ends the decoding from any depth: decode catches the exception and turns it into a failed
// Result. The path starts at the root $, so a bad title in the first task of the second column
// ends with "at $.columns[1].tasks[0].title".
[[noreturn]] void fail(const std::string& what, const std::string& where) {
  throw DecodeError(what + " at " + where);
}

// Returns a reference to the value it was given, so what is taken from it is good only while the
// parsed document in decode lives.
const Json& object_at(const Json& v, const std::string& where) {
  if (!v.is_object()) fail("invalid type: " + describe_json(v) + ", expected a map", where);
  return v;
}

// A key that is present with null counts as found; the type check applied to the result then
// refuses it.
const Json& required(const Json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end()) fail(std::string("missing field `") + key + "`", where);
  return *it;
}

std::string text_at(const Json& v, const std::string& where) {
  if (!v.is_string()) fail("invalid type: " + describe_json(v) + ", expected a string", where);
  return v.get<std::string>();
}

double number_at(const Json& v, const std::string& where) {
  if (!v.is_number()) fail("invalid type: " + describe_json(v) + ", expected a number", where);
  return v.get<double>();
}

bool flag_at(const Json& v, const std::string& where) {
  if (!v.is_boolean()) fail("invalid type: " + describe_json(v) + ", expected a boolean", where);
  return v.get<bool>();
}

// Missing and null both mean no value, but any other type than a string still fails the whole
// record.
std::optional<std::string> optional_text(const Json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return text_at(*it, where + "." + key);
}

const Json& array_at(const Json& v, const std::string& where) {
  if (!v.is_array()) fail("invalid type: " + describe_json(v) + ", expected a sequence", where);
  return v;
}

std::string field(const std::string& where, const char* key) { return where + "." + key; }

// Fields are read one by one and the first bad one throws, so the error names a single problem
// even when the record has several.
Space space_from(const Json& v, const std::string& where) {
  const auto& o = object_at(v, where);
  Space s;
  s.id = text_at(required(o, "id", where), field(where, "id"));
  s.name = text_at(required(o, "name", where), field(where, "name"));
  s.hue = number_at(required(o, "hue", where), field(where, "hue"));
  s.pinned = flag_at(required(o, "pinned", where), field(where, "pinned"));
  s.default_url = optional_text(o, "defaultUrl", where);
  s.workdir = optional_text(o, "workdir", where);
  s.icon_data_url = optional_text(o, "iconDataUrl", where);
  return s;
}

// Recurses through first and second, extending the path at each level, as in $.first.second.ratio.
// The split is built only after both subtrees are decoded, so it has the two children that first()
// and second() rely on.
Pane pane_from(const Json& v, const std::string& where) {
  const auto& o = object_at(v, where);
  std::string type = text_at(required(o, "type", where), field(where, "type"));
  // A terminal needs only its id; split keys found on it are skipped.
  if (type == "terminal") return Pane::terminal(text_at(required(o, "id", where), field(where, "id")));
  if (type != "split") fail("unknown variant `" + type + "`, expected `terminal` or `split`", field(where, "type"));
  auto id = text_at(required(o, "id", where), field(where, "id"));
  auto direction = text_at(required(o, "direction", where), field(where, "direction"));
  double ratio = number_at(required(o, "ratio", where), field(where, "ratio"));
  auto first = pane_from(required(o, "first", where), field(where, "first"));
  auto second = pane_from(required(o, "second", where), field(where, "second"));
  return Pane::split(std::move(id), std::move(direction), ratio, std::move(first), std::move(second));
}

LauncherApp launcher_from(const Json& v, const std::string& where) {
  const auto& o = object_at(v, where);
  return LauncherApp{text_at(required(o, "id", where), field(where, "id")),
                     text_at(required(o, "name", where), field(where, "name")),
                     text_at(required(o, "command", where), field(where, "command"))};
}

// The names must match exactly, so "High" is refused. They are the same ones priority_name writes,
// so a written board can be read back.
Priority priority_from(const Json& v, const std::string& where) {
  auto name = text_at(v, where);
  if (name == "low") return Priority::Low;
  if (name == "medium") return Priority::Medium;
  if (name == "high") return Priority::High;
  fail("unknown variant `" + name + "`, expected one of `low`, `medium`, `high`", where);
}

KanbanTask task_from(const Json& v, const std::string& where) {
  const auto& o = object_at(v, where);
  KanbanTask t;
  t.id = text_at(required(o, "id", where), field(where, "id"));
  t.priority = priority_from(required(o, "priority", where), field(where, "priority"));
  t.title = text_at(required(o, "title", where), field(where, "title"));
  t.description = text_at(required(o, "description", where), field(where, "description"));
  return t;
}

KanbanColumn column_from(const Json& v, const std::string& where) {
  const auto& o = object_at(v, where);
  KanbanColumn c;
  c.id = text_at(required(o, "id", where), field(where, "id"));
  c.title = text_at(required(o, "title", where), field(where, "title"));
  const auto& tasks = array_at(required(o, "tasks", where), field(where, "tasks"));
  for (std::size_t i = 0; i < tasks.size(); ++i)
    c.tasks.push_back(task_from(tasks[i], field(where, "tasks") + "[" + std::to_string(i) + "]"));
  return c;
}

KanbanBoard board_from(const Json& v, const std::string& where) {
  const auto& o = object_at(v, where);
  KanbanBoard b;
  const auto& version = required(o, "version", where);
  // is_number_integer is true for unsigned values too; a number written as 1.0 is neither and ends
  // in the type error.
  if (version.is_number_unsigned() || version.is_number_integer()) {
    // A negative number is refused while still signed, as the unsigned read below would turn -1
    // into 18446744073709551615.
    if (version.is_number_integer() && !version.is_number_unsigned() && version.get<std::int64_t>() < 0)
      fail("invalid value: " + describe_json(version) + ", expected an integer from 0 to 255", field(where, "version"));
    if (version.get<std::uint64_t>() > 255)
      fail("invalid value: " + describe_json(version) + ", expected an integer from 0 to 255", field(where, "version"));
    // Both bounds hold by now, so the narrowing keeps the value: 255 fits, 256 has already failed.
    b.version = static_cast<std::uint8_t>(version.get<std::uint64_t>());
  } else {
    fail("invalid type: " + describe_json(version) + ", expected an integer from 0 to 255", field(where, "version"));
  }
  const auto& columns = array_at(required(o, "columns", where), field(where, "columns"));
  for (std::size_t i = 0; i < columns.size(); ++i)
    b.columns.push_back(column_from(columns[i], field(where, "columns") + "[" + std::to_string(i) + "]"));
  return b;
}

// Two kinds of failure end in the same Result: text that does not parse, whose error passes
// through unchanged, and a value of the wrong shape, thrown while from runs. Only DecodeError is
// caught; another exception would go on to the caller.
template <class T, class F>
Result<T> decode(std::string_view text, F&& from) {
  auto parsed = parse_strict(text);
  if (!parsed.ok()) return Result<T>::fail(parsed.error);
  try {
    return Result<T>{from(*parsed.value), {}};
  } catch (const DecodeError& e) {
    return Result<T>::fail(e.what());
  }
}

// OrderedJson keeps insertion order, so the order of these assignments is the key order in the
// file. A leaf gives {"type":"terminal","id":"t1"}, without the split keys.
OrderedJson store_value(const Pane& p) {
  OrderedJson o;
  if (p.is_split()) {
    o["type"] = "split";
    o["id"] = p.id;
    o["direction"] = p.direction;
    o["ratio"] = p.ratio;
    o["first"] = store_value(p.first());
    o["second"] = store_value(p.second());
  } else {
    o["type"] = "terminal";
    o["id"] = p.id;
  }
  return o;
}

// An indent of -1 writes everything on one line. Characters beyond ASCII stay as UTF-8, and
// invalid UTF-8 is replaced by U+FFFD; with the library's default handler it would throw.
std::string dump(const OrderedJson& v, int indent = -1) {
  return v.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace

const char* priority_name(Priority p) {
  switch (p) {
    case Priority::Low: return "low";
    case Priority::Medium: return "medium";
    case Priority::High: return "high";
  }
  // Reached only by a value outside the three enumerators. The switch has no default, so a
  // compiler can warn when a new priority lacks its case.
  return "medium";
}

Result<Json> parse_strict(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed.ok()) return Result<Json>::fail(parsed.error);
  return Result<Json>{std::move(parsed.value), {}};
}

Result<std::vector<Space>> decode_spaces(std::string_view text) {
  // The root is the array itself, so paths begin with $[0]. An empty array is a valid empty list,
  // while one bad space fails the whole list.
  return decode<std::vector<Space>>(text, [](const Json& v) {
    const auto& list = array_at(v, "$");
    std::vector<Space> out;
    for (std::size_t i = 0; i < list.size(); ++i) out.push_back(space_from(list[i], "$[" + std::to_string(i) + "]"));
    return out;
  });
}

Result<Pane> decode_pane(std::string_view text) {
  return decode<Pane>(text, [](const Json& v) { return pane_from(v, "$"); });
}

Result<std::vector<LauncherApp>> decode_launchers(std::string_view text) {
  return decode<std::vector<LauncherApp>>(text, [](const Json& v) {
    const auto& list = array_at(v, "$");
    std::vector<LauncherApp> out;
    for (std::size_t i = 0; i < list.size(); ++i)
      out.push_back(launcher_from(list[i], "$[" + std::to_string(i) + "]"));
    return out;
  });
}

Result<KanbanBoard> decode_board(std::string_view text) {
  return decode<KanbanBoard>(text, [](const Json& v) { return board_from(v, "$"); });
}

std::string store_form(const Pane& pane) { return dump(store_value(pane)); }

// Starting from an array makes an empty list come out as []; a default value would come out as
// null, which decode_launchers refuses.
std::string store_form(const std::vector<LauncherApp>& apps) {
  OrderedJson list = OrderedJson::array();
  for (const auto& a : apps) {
    OrderedJson o;
    o["id"] = a.id;
    o["name"] = a.name;
    o["command"] = a.command;
    list.push_back(std::move(o));
  }
  return dump(list);
}

std::string board_form(const KanbanBoard& board) {
  OrderedJson b;
  b["version"] = board.version;
  // Set before the loop so that a board without columns still holds [], since board_from requires
  // the key and an array under it. The tasks of each column follow the same rule.
  b["columns"] = OrderedJson::array();
  for (const auto& c : board.columns) {
    OrderedJson col;
    col["id"] = c.id;
    col["title"] = c.title;
    col["tasks"] = OrderedJson::array();
    for (const auto& t : c.tasks) {
      OrderedJson task;
      task["id"] = t.id;
      task["priority"] = priority_name(t.priority);
      task["title"] = t.title;
      task["description"] = t.description;
      col["tasks"].push_back(std::move(task));
    }
    b["columns"].push_back(std::move(col));
  }
  return dump(b, 2);
}

// All seven keys are present even when the optional ones have no value, whereas space_from also
// accepts input that leaves those out.
Json value_form(const Space& s) {
  return Json{{"id", s.id},           {"name", s.name},          {"hue", s.hue},
              {"pinned", s.pinned},   {"defaultUrl", or_null(s.default_url)}, {"workdir", or_null(s.workdir)},
              {"iconDataUrl", or_null(s.icon_data_url)}};
}

// Holds the same fields as store_value, but the object sorts its keys: a leaf gives
// {"id":"t1","type":"terminal"}. Text that must keep the declared order comes from store_form
// instead.
Json value_form(const Pane& p) {
  if (!p.is_split()) return Json{{"type", "terminal"}, {"id", p.id}};
  return Json{{"type", "split"},   {"id", p.id}, {"direction", p.direction}, {"ratio", p.ratio},
              {"first", value_form(p.first())}, {"second", value_form(p.second())}};
}

Json value_form(const LauncherApp& a) { return Json{{"id", a.id}, {"name", a.name}, {"command", a.command}}; }

Json value_form(const std::vector<LauncherApp>& apps) {
  Json list = Json::array();
  for (const auto& a : apps) list.push_back(value_form(a));
  return list;
}

Json value_form(const KanbanTask& t) {
  return Json{{"id", t.id}, {"priority", priority_name(t.priority)}, {"title", t.title}, {"description", t.description}};
}

// Starting from an array keeps the tasks of an empty column as [] rather than null.
Json value_form(const KanbanColumn& c) {
  Json tasks = Json::array();
  for (const auto& t : c.tasks) tasks.push_back(value_form(t));
  return Json{{"id", c.id}, {"title", c.title}, {"tasks", std::move(tasks)}};
}

// Nests the column and task forms; a board of version 1 without columns gives
// {"columns":[],"version":1}.
Json value_form(const KanbanBoard& b) {
  Json columns = Json::array();
  for (const auto& c : b.columns) columns.push_back(value_form(c));
  return Json{{"version", b.version}, {"columns", std::move(columns)}};
}

}  // namespace brivane
