#include "memory/ignore_rules.hpp"

#include <cctype>
#include <cstring>

namespace brivane::memory {

namespace {

enum class Wild { Match, NoMatch, AbortAll, AbortToStarStar };

using uchar = unsigned char;

bool class_matches(std::string_view name, uchar c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  return std::isxdigit(c);  // "xdigit"
}

bool known_class(std::string_view name) {
  for (auto n : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print", "punct", "space", "upper",
                 "xdigit"})
    if (name == n) return true;
  return false;
}

// p and t are NUL-terminated views (pattern and text copies end in '\0').
Wild dowild(const uchar* p, const uchar* t, const uchar* pattern_start) {
  for (; *p; ++t, ++p) {
    uchar p_ch = *p, t_ch = *t;
    if (t_ch == 0 && p_ch != '*') return Wild::AbortAll;
    switch (p_ch) {
      case '\\':
        p_ch = *++p;
        [[fallthrough]];
      default:
        if (t_ch != p_ch) return Wild::NoMatch;
        continue;
      case '?':
        if (t_ch == '/') return Wild::NoMatch;
        continue;
      case '*': {
        bool match_slash;
        if (*++p == '*') {
          const uchar* prev_p = p - 2;
          while (*++p == '*') {
          }
          if ((prev_p < pattern_start || *prev_p == '/') &&
              (*p == 0 || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
            if (p[0] == '/' && dowild(p + 1, t, pattern_start) == Wild::Match) return Wild::Match;
            match_slash = true;
          } else {
            match_slash = false;
          }
        } else {
          match_slash = false;
        }
        if (*p == 0) {
          if (!match_slash && std::strchr(reinterpret_cast<const char*>(t), '/')) return Wild::NoMatch;
          return Wild::Match;
        }
        if (!match_slash && *p == '/') {
          auto slash = std::strchr(reinterpret_cast<const char*>(t), '/');
          if (!slash) return Wild::NoMatch;
          t = reinterpret_cast<const uchar*>(slash);
          break;  // the slash is consumed by the loop
        }
        for (;;) {
          if (*t == 0) break;
          Wild m = dowild(p, t, pattern_start);
          if (m != Wild::NoMatch) {
            if (!match_slash || m != Wild::AbortToStarStar) return m;
          } else if (!match_slash && *t == '/') {
            return Wild::AbortToStarStar;
          }
          ++t;
        }
        return Wild::AbortAll;
      }
      case '[': {
        if (t_ch == '/') return Wild::AbortAll;
        p_ch = *++p;
        bool negated = false;
        if (p_ch == '!' || p_ch == '^') {
          negated = true;
          p_ch = *++p;
        }
        uchar prev_ch = 0;
        bool matched = false;
        do {
          if (!p_ch) return Wild::AbortAll;
          if (p_ch == '\\') {
            p_ch = *++p;
            if (!p_ch) return Wild::AbortAll;
            if (t_ch == p_ch) matched = true;
          } else if (p_ch == '-' && prev_ch && p[1] && p[1] != ']') {
            p_ch = *++p;
            if (p_ch == '\\') {
              p_ch = *++p;
              if (!p_ch) return Wild::AbortAll;
            }
            if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
            p_ch = 0;
          } else if (p_ch == '[' && p[1] == ':') {
            const uchar* s = p += 2;
            while ((p_ch = *p) && p_ch != ']') ++p;
            if (!p_ch) return Wild::AbortAll;
            long len = p - s - 1;
            if (len < 0 || p[-1] != ':') {
              p = s - 2;
              p_ch = '[';
              if (t_ch == p_ch) matched = true;
              continue;
            }
            std::string_view name(reinterpret_cast<const char*>(s), static_cast<size_t>(len));
            if (!known_class(name)) return Wild::AbortAll;
            if (class_matches(name, t_ch)) matched = true;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
        } while (prev_ch = p_ch, (p_ch = *++p) != ']');
        if (matched == negated || t_ch == '/') return Wild::NoMatch;
        continue;
      }
    }
  }
  return *t ? Wild::NoMatch : Wild::Match;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text) {
  std::string p(pattern), t(text);
  auto pu = reinterpret_cast<const uchar*>(p.c_str());
  return dowild(pu, reinterpret_cast<const uchar*>(t.c_str()), pu) == Wild::Match;
}

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules out;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // Trailing blanks go unless escaped with a backslash.
    size_t len = line.size();
    while (len > 0 && line[len - 1] == ' ') {
      size_t backslashes = 0;
      while (backslashes < len - 1 && line[len - 2 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 1) break;
      --len;
    }
    line = line.substr(0, len);
    Rule rule;
    if (!line.empty() && line.front() == '!') {
      rule.negated = true;
      line.remove_prefix(1);
    }
    if (line.empty()) continue;
    if (line.back() == '/') {
      rule.must_be_dir = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    rule.basename_only = line.find('/') == std::string_view::npos;
    if (!rule.basename_only && line.front() == '/') line.remove_prefix(1);
    rule.pattern = std::string(line);
    out.rules_.push_back(std::move(rule));
  }
  return out;
}

IgnoreMatch IgnoreRules::match(std::string_view relative_path, bool is_dir) const {
  std::string_view base = relative_path;
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) base = base.substr(slash + 1);
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->must_be_dir && !is_dir) continue;
    if (wildmatch(it->pattern, it->basename_only ? base : relative_path))
      return it->negated ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

}  // namespace brivane::memory
