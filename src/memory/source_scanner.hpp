#pragma once
// The source scanner: a line scanner that turns one file's text into its language, its symbols
// (declarations with kind, one-line signature and line extent) and its import specs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::memory {

struct ParsedSymbol {
  std::string name;  // for markdown the heading text
  std::string kind;  // "interface", "class", "type", "enum", "function", "struct", "trait", "module",
                     // "impl", "protocol", "actor", "extension", "section"
  std::optional<std::string> signature;  // absent when empty
  std::uint32_t start_line = 0;          // 1-based, inclusive
  std::uint32_t end_line = 0;            // never before start_line
};

struct ParsedFile {
  std::string language;               // the language name (see language.hpp)
  std::vector<ParsedSymbol> symbols;  // in the order of their first lines
  std::vector<std::string> imports;   // import specs in the order found; duplicates stay
};

// A file gives at most this many import specs; later ones are not looked for.
inline constexpr size_t kMaxImportsPerFile = 10000;
// A longer import spec names no real module or file and is passed over.
inline constexpr size_t kMaxImportBytes = 4096;

// Pure; never fails; its time and memory grow in step with the text's size, whatever the text.
// Only the last component of `path` is used.
ParsedFile parse_file(std::string_view path, std::string_view text);

// The text between the first quote (single or double, whichever comes first) and the next
// occurrence of that same quote; nothing when there is no quote or it is never closed.
std::optional<std::string_view> first_quoted(std::string_view text);

}  // namespace brivane::memory
