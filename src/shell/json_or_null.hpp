#pragma once
// An optional value as JSON: the value itself, or null when there is none.
#include <nlohmann/json.hpp>
#include <optional>

namespace brivane {

template <class J = nlohmann::json, class T>
J or_null(const std::optional<T>& v) {
  return v ? J(*v) : J(nullptr);
}

}  // namespace brivane
