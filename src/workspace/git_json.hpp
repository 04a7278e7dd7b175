#pragma once
// The git records as JSON, keys in the records' order (the agent tools re-key them sorted).
#include <nlohmann/json.hpp>
#include <vector>

#include "workspace/git.hpp"

namespace brivane {

nlohmann::ordered_json to_json(const GitFileStatus& file);
nlohmann::ordered_json to_json(const GitStatus& status);
nlohmann::ordered_json to_json(const GitBranch& branch);
nlohmann::ordered_json to_json(const GitRepository& repository);

template <class T>
nlohmann::ordered_json to_json(const std::vector<T>& records) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& r : records) list.push_back(to_json(r));
  return list;
}

}  // namespace brivane
