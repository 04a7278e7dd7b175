#pragma once
// Running git for the facts the index records about a project folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brivane::memory {

// Runs "git -C <folder>" with the arguments, as every git run of the program (workspace/git_run.hpp),
// and gives its standard output when it exits with 0; nothing when git cannot start or fails.
std::optional<std::string> run_git(const std::filesystem::path& folder, const std::vector<std::string>& args);

// `run_git` with two arguments, its output as text (invalid UTF-8 replaced) trimmed of white
// space; an empty result is nothing.
std::optional<std::string> git_metadata_output(const std::filesystem::path& folder, const std::string& first,
                                               const std::string& second);

}  // namespace brivane::memory
