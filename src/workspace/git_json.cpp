#include "workspace/git_json.hpp"

#include "shell/json_or_null.hpp"

namespace brivane {

using J = nlohmann::ordered_json;

J to_json(const GitFileStatus& file) {
  J j;
  j["path"] = file.path;
  j["originalPath"] = or_null<J>(file.original_path);
  j["indexStatus"] = file.index_status;
  j["worktreeStatus"] = file.worktree_status;
  return j;
}

J to_json(const GitStatus& status) {
  J j;
  j["isRepository"] = status.is_repository;
  j["branch"] = or_null<J>(status.branch);
  j["upstream"] = or_null<J>(status.upstream);
  j["ahead"] = status.ahead;
  j["behind"] = status.behind;
  j["files"] = to_json(status.files);
  return j;
}

J to_json(const GitBranch& branch) { return J{{"name", branch.name}, {"current", branch.current}}; }

J to_json(const GitRepository& repository) {
  return J{{"name", repository.name}, {"path", repository.path}, {"relativePath", repository.relative_path}};
}

namespace {

void append_string(std::string& out, const std::string& text) {
  out += J(text).dump(-1, ' ', false, J::error_handler_t::replace);
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) append_string(out, *text);
  else out += "null";
}

}  // namespace

std::string to_json_text(const GitStatus& status) {
  std::string out;
  out.reserve(128 + status.files.size() * 80);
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
