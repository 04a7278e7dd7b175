// The source scanner on any file a repository holds. The input's first line is the file's name (it
// picks the language), the rest is its text. What the scanner gives is bounded by what it read:
// symbols in order, with line extents inside the file, and no more text out than a small multiple
// of the text in (no rule may copy the rest of a line once per match).
#include <cstdint>

#include "fuzz_support.hpp"
#include "memory/source_scanner.hpp"

using namespace brivane::memory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto nl = input.find('\n');
  std::string_view name = nl == std::string_view::npos ? input : input.substr(0, nl);
  std::string_view text = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  ParsedFile file = parse_file(name, text);

  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;

  std::size_t out_bytes = 0;
  std::uint32_t previous = 0;
  for (const auto& s : file.symbols) {
    FUZZ_CHECK(!s.name.empty() && !s.kind.empty(), s.name);
    FUZZ_CHECK(s.start_line >= 1 && s.start_line <= lines, s.name);
    FUZZ_CHECK(s.end_line >= s.start_line && s.end_line <= lines, s.name);
    FUZZ_CHECK(s.start_line >= previous, s.name);
    previous = s.start_line;
    out_bytes += s.name.size() + (s.signature ? s.signature->size() : 0);
  }
  for (const auto& i : file.imports) out_bytes += i.size();
  // Per line at most one symbol (name and signature, each a piece of the line) and one import;
  // reference files give pieces of the line that do not overlap.
  FUZZ_CHECK(out_bytes <= 4 * text.size() + 64, "output " + std::to_string(out_bytes) + " bytes for " +
                                                    std::to_string(text.size()) + " bytes of text");
  return 0;
}
