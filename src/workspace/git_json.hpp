#pragma once
// The git records as JSON, keys in the records' order (the agent tools re-key them sorted).
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "workspace/git.hpp"

namespace brivane {

nlohmann::ordered_json to_json(const GitFileStatus& file);
nlohmann::ordered_json to_json(const GitStatus& status);
// The same with its keys sorted, as the agent tools print records; built directly, without a
// round through text.
nlohmann::json to_sorted_json(const GitStatus& status);
nlohmann::ordered_json to_json(const GitBranch& branch);
nlohmann::ordered_json to_json(const GitRepository& repository);

// The status as JSON text, written straight from the record: a status of a hundred thousand
// files is written without a JSON tree of it in between.
std::string to_json_text(const GitStatus& status);

template <class T>
nlohmann::ordered_json to_json(const std::vector<T>& records) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& r : records) list.push_back(to_json(r));
  return list;
}

}  // namespace brivane
