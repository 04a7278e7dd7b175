#pragma once
// What the memory tools share with other agent tools.
#include <string>
#include <vector>

namespace brivane {

// Runs git with the arguments in the folder and answers its standard output (invalid bytes
// replaced, white space trimmed); the empty text when git cannot start or fails. Never fails.
std::string git_output(const std::string& folder, const std::vector<std::string>& args);

}  // namespace brivane
