#pragma once
// The tools' parameter records: typed fields from which each tool's input schema is generated
// and into which each call's arguments are decoded (with the decoder's exact messages).
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp/tool_support.hpp"

namespace brivane {

enum class FieldType {
  Text,           // a string (required)
  OptionalText,   // a string, null or no key
  OptionalFlag,   // true, false, null or no key
  OptionalCount,  // an integer from 0 to 2^64-1, null or no key
  Enum,           // one of the enumeration's strings (required)
  OptionalEnum,   // one of the enumeration's strings, null or no key
};

struct EnumDef {
  std::string name;
  std::vector<std::string> values;  // declaration order
};

struct FieldSpec {
  std::string key;
  FieldType type;
  const EnumDef* enumeration = nullptr;
  std::optional<std::string> description;
  bool required() const { return type == FieldType::Text || type == FieldType::Enum; }
};

struct ParamRecord {
  std::string name;
  std::vector<FieldSpec> fields;  // declaration order
};

// The enumerations.
extern const EnumDef kGitAction, kAppsAction, kKanbanAction, kBrowserAction, kTerminalsAction, kSplitDirection,
    kPriority;

// The parameter records.
extern const ParamRecord kGitParams, kAppsParams, kKanbanParams, kBrowserParams, kTerminalsParams,
    kMemorySpaceParams, kMemoryQueryParams, kMemoryContextParams, kMemoryRecordParams, kMemorySupersedeParams;

// A decoded record: each present field's value (null arguments of optional fields are absent).
class Params {
 public:
  // Text and enumeration fields.
  std::optional<std::string> text(const std::string& key) const;
  std::optional<bool> flag(const std::string& key) const;
  std::optional<std::uint64_t> count(const std::string& key) const;
  bool has(const std::string& key) const { return values_.count(key) > 0; }

  void set(const std::string& key, nlohmann::json value) { values_[key] = std::move(value); }

 private:
  std::map<std::string, nlohmann::json> values_;
};

// The record's input schema (a null record: the shared empty object schema).
const nlohmann::json& input_schema(const ParamRecord* record);

// Decodes a call's arguments object into the record, or gives the decoder's message.
Result<Params> decode_params(const ParamRecord* record, const nlohmann::json& arguments);

}  // namespace brivane
