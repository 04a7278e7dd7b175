/*
 * Turns the git records into JSON, either as a tree or directly as text. The two status templates
 * build the tree for both kinds of JSON value, so the ordered and the sorted form cannot drift
 * apart. to_json_text writes the same status by hand, with the same keys in the same order as the
 * ordered tree. A field added to a status or file record therefore has to be added in both places.
 */
#include "workspace/git_json.hpp"

#include "shell/json_or_null.hpp"
#include "shell/json_describe.hpp"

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

// With the sorted kind the keys come out as ahead, behind, branch, files, isRepository, upstream,
// whatever the order of the assignments; with the ordered kind that order is the output.
template <class V>
V status_value(const GitStatus& status) {
  V j;
  j["isRepository"] = status.is_repository;
  j["branch"] = or_null<V>(status.branch);
  j["upstream"] = or_null<V>(status.upstream);
  j["ahead"] = status.ahead;
  j["behind"] = status.behind;
  auto files = V::array();
  // The JSON type has no reserve of its own, so the vector inside is reached by reference.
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

// Keeps a missing text apart from an empty one: the first becomes null, the second a quoted empty
// string.
void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) write_json_string(out, *text);
  else out += "null";
}

}  // namespace

std::string to_json_text(const GitStatus& status) {
  // An estimate that spares regrowing the string. With one-character codes and no original path, a
  // file takes 71 characters beside its path, so 80 leaves some room; text that needs more only
  // makes the string grow.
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
    write_json_string(out, file.path);
    out += ",\"originalPath\":";
    append_optional(out, file.original_path);
    out += ",\"indexStatus\":";
    write_json_string(out, file.index_status);
    out += ",\"worktreeStatus\":";
    write_json_string(out, file.worktree_status);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace brivane
