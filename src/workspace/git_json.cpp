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

}  // namespace brivane
