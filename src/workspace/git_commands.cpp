// The git commands. Every row runs on the blocking pool: git may wait on the network (pull, push)
// or run hooks and filters (commit, switch) for as long as it likes, and must hold up neither the
// command thread nor the runtime's workers meanwhile.
#include "shell/command_groups.hpp"
#include "workspace/git.hpp"
#include "workspace/git_json.hpp"

namespace brivane {

namespace {

// Branch and folder names come from git and the disk and may hold bytes that are not UTF-8. The
// library's default is to throw on those; the replace handler writes U+FFFD instead, so one odd
// name does not cost the whole answer. The indent of -1 keeps the text on one line.
std::string dump(const nlohmann::ordered_json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// For lists of records: the vector overload of to_json calls the overload of the element type, so
// a new record type needs only its own to_json. ok() is tested first because value() on a failure
// throws.
template <class T>
Answer records(const GitResult<T>& result) {
  return result.ok() ? Answer::ok_text(dump(to_json(result.value()))) : Answer::fail(result.error());
}

// Success may carry an empty text, for example the diff of an unchanged file; only the result's
// state decides between answer and error.
Answer text(const GitResult<std::string>& result) {
  return result.ok() ? Answer::ok(result.value()) : Answer::fail(result.error());
}

// For runs whose output is of no interest: success is answered without a value.
Answer done(const GitDone& result) { return result.ok() ? Answer::ok() : Answer::fail(result.error()); }

}  // namespace

// Most rows call a body from git.hpp, which checks its arguments and picks git's options. Pull and
// push have no body: they go straight to run_git with the shared argument lists, and their trimmed
// output is the answer.
std::vector<CommandRow> git_commands() {
  using K = ArgKind;
  const auto B = Mode::Blocking;
  // Copied into each row as its first argument, the folder git runs in.
  ArgSpec workdir{"workdir", K::Text};
  return {
      {"git_find_repositories", B, {workdir},
       [](App&, const Args& a) { return records(git_find_repositories(a.text("workdir"))); }},
      {"git_status", B, {workdir},
       [](App&, const Args& a) {
         // Does not go through records(), which would build a JSON tree first; the text is already
         // complete JSON, so it is passed on as it stands.
         auto status = git_status(a.text("workdir"));
         return status.ok() ? Answer::ok_text(to_json_text(status.value())) : Answer::fail(status.error());
       }},
      {"git_diff", B, {workdir, {"path", K::Text}, {"staged", K::Flag}},
       [](App&, const Args& a) { return text(git_diff(a.text("workdir"), a.text("path"), a.flag("staged"))); }},
      {"git_stage", B, {workdir, {"path", K::Text}},
       [](App&, const Args& a) { return done(git_stage(a.text("workdir"), a.text("path"))); }},
      {"git_unstage", B, {workdir, {"path", K::Text}},
       [](App&, const Args& a) { return done(git_unstage(a.text("workdir"), a.text("path"))); }},
      {"git_commit", B, {workdir, {"message", K::Text}},
       [](App&, const Args& a) { return text(git_commit(a.text("workdir"), a.text("message"))); }},
      {"git_list_branches", B, {workdir},
       [](App&, const Args& a) { return records(git_list_branches(a.text("workdir"))); }},
      {"git_create_branch", B, {workdir, {"branch", K::Text}},
       [](App&, const Args& a) { return done(git_create_branch(a.text("workdir"), a.text("branch"))); }},
      {"git_switch_branch", B, {workdir, {"branch", K::Text}},
       [](App&, const Args& a) { return done(git_switch_branch(a.text("workdir"), a.text("branch"))); }},
      {"git_delete_branch", B, {workdir, {"branch", K::Text}},
       [](App&, const Args& a) { return done(git_delete_branch(a.text("workdir"), a.text("branch"))); }},
      {"git_pull", B, {workdir}, [](App&, const Args& a) { return text(run_git(a.text("workdir"), kGitPullArgs)); }},
      {"git_push", B, {workdir}, [](App&, const Args& a) { return text(run_git(a.text("workdir"), kGitPushArgs)); }},
  };
}

}  // namespace brivane
