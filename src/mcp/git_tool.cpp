// git_manage: the agent inspects and changes a git repository of a space through the same git
// bodies as the git tool of the sidebar. Commit, branch deletion, pull and push wait for the user.
#include <filesystem>
#include <future>
#include <system_error>

#include "mcp/catalogue.hpp"
#include "mcp/mcp_state.hpp"
#include "shell/app.hpp"
#include "shell/app_data.hpp"
#include "workspace/git.hpp"
#include "workspace/git_json.hpp"

namespace brivane {

namespace {

namespace fs = std::filesystem;

const char* const kOutsideWorkspace = "Repository must be inside the workspace and contain .git";

Result<fs::path> canonical_folder(const fs::path& path) {
  std::error_code ec;
  auto real = fs::canonical(path, ec);
  if (ec) return Result<fs::path>::fail(os_error_text(ec.value()));
  return Result<fs::path>{real, {}};
}

// The candidate lies at or below the folder, compared component by component.
bool is_inside(const fs::path& folder, const fs::path& candidate) {
  auto f = folder.begin(), c = candidate.begin();
  for (; f != folder.end(); ++f, ++c)
    if (c == candidate.end() || *f != *c) return false;
  return true;
}

// The repository of the call, as its canonical folder's text.
Result<std::string> resolve_repository(const std::string& workdir, const std::optional<std::string>& given) {
  using R = Result<std::string>;
  auto space = canonical_folder(workdir);
  if (!space.ok()) return R::fail(space.error);
  fs::path candidate;
  auto repository = trimmed(given.value_or(""));
  if (!repository.empty()) {
    candidate = *space.value / repository;
  } else if (has_git_dir(*space.value)) {
    candidate = *space.value;
  } else {
    auto found = git_find_repositories(space.value->string());
    if (!found.ok()) return R::fail(found.error());
    if (found.value().empty()) return R::fail("No Git repository found in this workspace");
    candidate = found.value().front().path;
  }
  auto real = canonical_folder(candidate);
  if (!real.ok()) return R::fail(real.error);
  if (!is_inside(*space.value, *real.value) || !has_git_dir(*real.value)) return R::fail(kOutsideWorkspace);
  return R{real.value->string(), {}};
}

Result<Json> fail(std::string text) { return Result<Json>::fail(std::move(text)); }
Result<Json> done(Json value) { return Result<Json>{std::move(value), {}}; }

std::optional<std::string> approve(App& app, const std::string& title, const std::string& detail) {
  return app.state<ApprovalBroker>().request(app, title, detail);
}

// The answer with the status after the step, or the status's failure.
Result<Json> with_status(const std::string& repo, Json answer) {
  auto status = git_status(repo);
  if (!status.ok()) return fail(status.error());
  answer["status"] = to_sorted_json(status.value());
  return done(std::move(answer));
}

Result<Json> with_branches(const std::string& repo, Json answer) {
  auto branches = git_list_branches(repo);
  if (!branches.ok()) return fail(branches.error());
  answer["branches"] = sorted(to_json(branches.value()));
  return done(std::move(answer));
}

// A run of git whose output the answer carries, then the status.
Result<Json> run_and_report(const std::string& repo, const GitResult<std::string>& run) {
  if (!run.ok()) return fail(run.error());
  return with_status(repo, Json{{"output", run.value()}, {"repository", repo}});
}

// The action on the repository: its answer, or the failure text.
Result<Json> run_git_action(const std::string& repo, const Params& params, App& app) {
  auto action = *params.text("action");
  auto required = [&](const char* name) { return require_text(params.text(name), name); };

  if (action == "status") return with_status(repo, Json{{"repository", repo}});
  if (action == "branches") return with_branches(repo, Json{{"repository", repo}});
  if (action == "pull" || action == "push") {
    bool pull = action == "pull";
    auto refused = pull ? approve(app, "Pull Git changes", "Pull remote changes into " + shown_text(repo))
                        : approve(app, "Push Git changes", "Push local commits from " + shown_text(repo));
    if (refused) return fail(*refused);
    return run_and_report(repo, run_git(repo, pull ? kGitPullArgs : kGitPushArgs));
  }

  if (action == "diff" || action == "stage" || action == "unstage") {
    auto path = required("path");
    if (!path.ok()) return fail(path.error);
    if (action == "diff") {
      bool staged = params.flag("staged").value_or(false);
      auto diff = git_diff(repo, *path.value, staged);
      if (!diff.ok()) return fail(diff.error());
      return done(Json{{"diff", std::move(diff.value())}, {"path", *path.value}, {"repository", repo}, {"staged", staged}});
    }
    bool stage = action == "stage";
    auto step = stage ? git_stage(repo, *path.value) : git_unstage(repo, *path.value);
    if (!step.ok()) return fail(step.error());
    return with_status(repo, Json{{stage ? "staged" : "unstaged", *path.value}});
  }

  if (action == "commit") {
    auto message = required("message");
    if (!message.ok()) return fail(message.error);
    if (auto refused = approve(app, "Create Git commit", "Commit in " + shown_text(repo) + ": " + shown_text(*message.value)))
      return fail(*refused);
    return run_and_report(repo, git_commit(repo, *message.value));
  }

  // create_branch, switch_branch, delete_branch
  auto branch = required("branch");
  if (!branch.ok()) return fail(branch.error);
  const std::string& name = *branch.value;
  if (action == "create_branch") {
    auto step = git_create_branch(repo, name);
    if (!step.ok()) return fail(step.error());
    return with_branches(repo, Json{{"created", name}});
  }
  if (action == "switch_branch") {
    auto step = git_switch_branch(repo, name);
    if (!step.ok()) return fail(step.error());
    return with_status(repo, Json{{"switchedTo", name}});
  }
  if (auto refused = approve(app, "Delete Git branch", "Delete branch " + shown_text(name) + " in " + shown_text(repo)))
    return fail(*refused);
  auto step = git_delete_branch(repo, name);
  if (!step.ok()) return fail(step.error());
  return with_branches(repo, Json{{"deleted", name}});
}

}  // namespace

ToolOutcome git_manage(App& app, const Params& params) {
  auto space = resolve_space_id(params.text("space_id"));
  if (!space.ok()) return tool_error(space.error);
  auto workdir = resolve_workspace_dir(*space.value);
  if (!workdir.ok()) return tool_error(workdir.error);
  auto repo = resolve_repository(*workdir.value, params.text("repository"));
  if (!repo.ok()) return tool_error(repo.error);
  auto answer = run_git_action(*repo.value, params, app);
  if (!answer.ok()) return tool_error(answer.error);
  // The answer moves into the event and is written from there, so that a diff is not held twice.
  AiControlEvent event{"git", *space.value, std::move(*answer.value), std::nullopt, std::nullopt, std::nullopt};
  auto emit = [&app, &event] { (void)emit_ai_control_event(app, event); };
  // Many small records (a status of thousands of files): the event's text and the tool's are
  // written side by side, the event handed over before the answer leaves. A diff, one large
  // text, is written for one after the other, so that it is held as text once.
  std::future<void> emitted;
  if (*params.text("action") != "diff") {
    try {
      emitted = std::async(std::launch::async, emit);
    } catch (const std::system_error&) {  // no thread to spare: one after the other
    }
  }
  if (!emitted.valid()) emit();
  auto result = json_tool_result(event.data);
  if (emitted.valid()) emitted.wait();
  return result;
}

}  // namespace brivane
