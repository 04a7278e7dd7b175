#pragma once
// gitignore rules: the pattern syntax of ".gitignore", ".ignore", "info/exclude" and the global
// excludes file, matched the way git matches them.
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::memory {

// One pattern in git's wildmatch syntax, pathname mode: '*', '?' and brackets never match '/';
// "**" between slashes (or at either end) matches any number of folders. Compiled once and run
// over a path as a set of pattern positions, so one match costs at most (pattern length) x
// (path length) steps, whatever the pattern. Any bytes are accepted; like git, a pattern or a
// path ends at its first zero byte, and a pattern with an unclosed bracket or an unknown
// character class never matches.
class Glob {
 public:
  static Glob compile(std::string_view pattern);
  bool matches(std::string_view text) const;

 private:
  enum class Op : std::uint8_t {
    Byte,         // the byte `byte`
    AnyButSlash,  // '?'
    Set,          // a bracket: sets_[set], never '/'
    Star,         // '*': any run without '/'
    AnyRun,       // "**" in a folder position: any run, '/' included
    Fork,         // before the AnyRun of "**/": on to it, or past it and its '/' (no folder)
  };
  struct Step {
    Op op = Op::Byte;
    std::uint8_t byte = 0;
    std::uint32_t set = 0;
  };
  enum class Shape : std::uint8_t { Never, Literal, StarLiteral, General };

  bool run(std::string_view text) const;

  Shape shape_ = Shape::Never;
  std::string literal_;  // Literal and StarLiteral: the bytes to compare
  // General: the bytes every match starts and ends with, and the steps between them.
  std::string prefix_, suffix_;
  std::vector<Step> steps_;
  std::vector<std::bitset<256>> sets_;
  std::uint32_t min_length_ = 0;  // the path bytes any match needs
};

// git's wildmatch in pathname mode (`Glob` compiled for one call).
bool wildmatch(std::string_view pattern, std::string_view text);

enum class IgnoreMatch { None, Ignore, Whitelist };

// The rules of one ignore file. Paths are relative to the file's folder, with '/' separators.
class IgnoreRules {
 public:
  static IgnoreRules parse(std::string_view text);
  bool empty() const { return rules_.empty(); }
  // The last rule that matches decides: Ignore, or Whitelist for a "!" rule.
  IgnoreMatch match(std::string_view relative_path, bool is_dir) const;

 private:
  struct Rule {
    Glob glob;  // leading '/' and trailing '/' removed
    bool negated = false;
    bool must_be_dir = false;
    bool basename_only = false;  // no '/' in the pattern: matched against the last component
  };
  std::vector<Rule> rules_;
};

}  // namespace brivane::memory
