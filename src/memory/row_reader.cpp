/*
 * Reads columns by their stored type, without SQLite's implicit conversions, and keeps the first
 * mismatch as the row's error. A failed read returns an empty or zero value, so a caller can read
 * the whole row and check ok() once before using it.
 */
#include "memory/row_reader.hpp"

namespace brivane::memory {

namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

bool RowReader::expect(int col, int type) {
  int actual = q_.type(col);
  if (actual == type) return true;
  const char* name = sqlite3_column_name(q_.handle(), col);
  fail(std::string("Invalid column type ") + type_name(actual) + " at index: " + std::to_string(col) +
       ", name: " + (name ? name : ""));
  return false;
}

std::string RowReader::text(int col) {
  if (!expect(col, SQLITE_TEXT)) return {};
  return std::string(q_.text(col));
}

std::optional<std::string> RowReader::optional_text(int col) {
  if (q_.is_null(col)) return std::nullopt;
  return text(col);
}

std::int64_t RowReader::integer(int col) {
  if (!expect(col, SQLITE_INTEGER)) return 0;
  return q_.integer(col);
}

std::optional<std::uint32_t> RowReader::optional_u32(int col) {
  if (q_.is_null(col)) return std::nullopt;
  std::int64_t v = integer(col);
  // ok() covers the whole row, so an earlier column's failure also gives nothing here.
  if (!ok()) return std::nullopt;
  if (v < 0 || v > static_cast<std::int64_t>(UINT32_MAX)) {
    fail("Integral value out of range at index " + std::to_string(col) + ": " + std::to_string(v));
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

double RowReader::real(int col) {
  // Integers are accepted too: a stored 3 reads as 3.0, though beyond 2^53 the conversion may
  // round.
  if (q_.type(col) == SQLITE_INTEGER) return static_cast<double>(q_.integer(col));
  if (!expect(col, SQLITE_FLOAT)) return 0;
  return sqlite3_column_double(q_.handle(), col);
}

}  // namespace brivane::memory
