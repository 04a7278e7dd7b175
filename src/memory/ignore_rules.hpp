#pragma once
// gitignore rules: the pattern syntax of ".gitignore", ".ignore", "info/exclude" and the global
// excludes file, matched the way git matches them.
#include <string>
#include <string_view>
#include <vector>

namespace brivane::memory {

// git's wildmatch in pathname mode: '*', '?' and brackets never match '/'; "**" between slashes
// (or at either end) matches any number of folders.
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
    std::string pattern;  // leading '/' and trailing '/' removed
    bool negated = false;
    bool must_be_dir = false;
    bool basename_only = false;  // no '/' in the pattern: matched against the last component
  };
  std::vector<Rule> rules_;
};

}  // namespace brivane::memory
