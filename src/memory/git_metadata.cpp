/*
 * Runs git as a child process inside a project folder and turns its output into optional text, so
 * a failed run and blank output both reach the caller of the trimming form as nothing.
 */
#include "memory/git_metadata.hpp"

#include "memory/text_utf8.hpp"
#include "platform/process.hpp"

namespace brivane::memory {

std::optional<std::string> run_git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  // The argument vector starts with the program's own name, so the caller's arguments go after it.
  ProcessProgram program{.path = "git", .argv = {"git"}, .env = std::nullopt, .workdir = folder.string()};
  program.argv.insert(program.argv.end(), args.begin(), args.end());
  auto run = run_process(program);
  if (!run.succeeded()) return std::nullopt;
  return std::move(run.output);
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
