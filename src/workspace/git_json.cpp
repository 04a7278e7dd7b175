#include "workspace/git_json.hpp"

#include "shell/json_or_null.hpp"
#include "shell/app_data.hpp"

namespace brivane {

using J = nlohmann::ordered_json;

namespace {

// The status record as a JSON value of either kind: keys in the record's order, or sorted.
template <class V>
V file_value(const GitFileStatus& file) {
  V j;
  j["path"] = file.path;
  j["originalPath"] = or_null<V>(file.original_path);
  j["indexStatus"] = file.index_status;
  j["worktreeStatus"] = file.worktree_status;
  return j;
}

template <class V>
V status_value(const GitStatus& status) {
  V j;
  j["isRepository"] = status.is_repository;
  j["branch"] = or_null<V>(status.branch);
  j["upstream"] = or_null<V>(status.upstream);
  j["ahead"] = status.ahead;
  j["behind"] = status.behind;
  auto files = V::array();
  files.template get_ref<typename V::array_t&>().reserve(status.files.size());
  for (const auto& file : status.files) files.push_back(file_value<V>(file));
  j["files"] = std::move(files);
  return j;
}

}  // namespace

J to_json(const GitFileStatus& file) { return file_value<J>(file); }

J to_json(const GitStatus& status) { return status_value<J>(status); }

nlohmann::json to_sorted_json(const GitStatus& status) { return status_value<nlohmann::json>(status); }

J to_json(const GitBranch& branch) { return J{{"name", branch.name}, {"current", branch.current}}; }

J to_json(const GitRepository& repository) {
  return J{{"name", repository.name}, {"path", repository.path}, {"relativePath", repository.relative_path}};
}

namespace {

// A JSON string as `dump` writes it (no ASCII escaping): quote, backslash and the characters
// below U+0020 escaped, the rest as they are. Text that is not valid UTF-8 goes to the library,
// which replaces what is invalid.
void append_string(std::string& out, const std::string& text) {
  if (!valid_utf8(text)) {
    out += J(text).dump(-1, ' ', false, J::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, plain, text.size() - plain);
  out += '"';
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) append_string(out, *text);
  else out += "null";
}

}  // namespace

std::string to_json_text(const GitStatus& status) {
  std::size_t size = 128;
  for (const auto& file : status.files)
    size += 80 + file.path.size() + (file.original_path ? file.original_path->size() : 0);
  std::string out;
  out.reserve(size);
  out += "{\"isRepository\":";
  out += status.is_repository ? "true" : "false";
  out += ",\"branch\":";
  append_optional(out, status.branch);
  out += ",\"upstream\":";
  append_optional(out, status.upstream);
  out += ",\"ahead\":" + std::to_string(status.ahead);
  out += ",\"behind\":" + std::to_string(status.behind);
  out += ",\"files\":[";
  bool first = true;
  for (const auto& file : status.files) {
    out += first ? "{\"path\":" : ",{\"path\":";
    first = false;
    append_string(out, file.path);
    out += ",\"originalPath\":";
    append_optional(out, file.original_path);
    out += ",\"indexStatus\":";
    append_string(out, file.index_status);
    out += ",\"worktreeStatus\":";
    append_string(out, file.worktree_status);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace brivane
