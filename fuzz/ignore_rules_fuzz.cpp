// The ignore-rules matcher on any ignore file a repository holds. The input is the file's text, a
// NUL byte, then paths to match, one a line ("a/b/" is the folder a/b). Run with a time limit per
// input: a pattern whose matching takes exponential time shows as a time-out. Deep paths of one
// repeated name are matched too, as they are the ones that make backtracking costly.
#include <cstdint>

#include "fuzz_support.hpp"
#include "memory/ignore_rules.hpp"

using namespace brivane::memory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto nul = input.find('\0');
  std::string_view text = input.substr(0, nul);
  static const std::string deep = [] {
    std::string d = "a/b\na/b/c.txt\n";
    for (int i = 0; i < 48; ++i) d += "a/";
    d += "c\n";
    for (int i = 0; i < 48; ++i) d += "ab";
    return d + "/\n";
  }();
  std::string all = deep;
  if (nul != std::string_view::npos) all.append(input.substr(nul + 1));
  std::string_view paths = all;

  auto rules = IgnoreRules::parse(text);
  std::size_t start = 0;
  while (start < paths.size()) {
    auto end = paths.find('\n', start);
    if (end == std::string_view::npos) end = paths.size();
    std::string_view path = paths.substr(start, end - start);
    start = end + 1;
    bool is_dir = !path.empty() && path.back() == '/';
    if (is_dir) path.remove_suffix(1);
    if (path.empty()) continue;
    auto m = rules.match(path, is_dir);
    FUZZ_CHECK(m == IgnoreMatch::None || !rules.empty(), path);
    // A pattern always matches itself when it holds no special character.
    if (path.find_first_of("*?[\\!#") == std::string_view::npos && path.front() != ' ' && path.back() != ' ' &&
        path.find('\r') == std::string_view::npos)
      FUZZ_CHECK(wildmatch(path, path), path);
  }
  return 0;
}
