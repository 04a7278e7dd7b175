#pragma once
// Typed reads of one result row. The first column whose value does not fit its type fails the
// row, with the database layer's wording ("Invalid column type Text at index: 4, name: start_line",
// "Integral value out of range at index 4: -1").
#include <cstdint>
#include <optional>
#include <string>

#include "memory/memory_db.hpp"

namespace brivane::memory {

class RowReader {
 public:
  explicit RowReader(const Query& q) : q_(q) {}

  std::string text(int col);
  std::optional<std::string> optional_text(int col);
  std::int64_t integer(int col);
  std::optional<std::uint32_t> optional_u32(int col);
  double real(int col);

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }

 private:
  bool expect(int col, int type);
  void fail(std::string text) {
    if (!error_) error_ = std::move(text);
  }

  const Query& q_;
  std::optional<std::string> error_;
};

}  // namespace brivane::memory
