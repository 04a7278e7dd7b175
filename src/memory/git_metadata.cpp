#include "memory/git_metadata.hpp"

#include "memory/text_utf8.hpp"
#include "workspace/git_run.hpp"

namespace brivane::memory {

std::optional<std::string> run_git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  auto out = git_command_output(folder.string(), args, {.no_optional_locks = true});
  if (!out.ok() || out->exit_code != 0) return std::nullopt;
  return std::move(out->output);
}

std::optional<std::string> git_metadata_output(const std::filesystem::path& folder, const std::string& first,
                                               const std::string& second) {
  auto output = run_git(folder, {first, second});
  if (!output) return std::nullopt;
  auto text = std::string(trim(lossy_utf8(*output)));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace brivane::memory
