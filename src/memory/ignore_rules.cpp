#include "memory/ignore_rules.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace brivane::memory {

namespace {

using uchar = unsigned char;

bool ascii_alpha(uchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(uchar c) { return c >= '0' && c <= '9'; }

// The bytes of a POSIX character class, ASCII only (as git has them); false for an unknown name.
bool add_class(std::string_view name, std::bitset<256>& set) {
  bool (*test)(uchar) = nullptr;
  if (name == "alnum") test = [](uchar c) { return ascii_alpha(c) || ascii_digit(c); };
  else if (name == "alpha") test = [](uchar c) { return ascii_alpha(c); };
  else if (name == "blank") test = [](uchar c) { return c == ' ' || c == '\t'; };
  else if (name == "cntrl") test = [](uchar c) { return c < 32 || c == 127; };
  else if (name == "digit") test = [](uchar c) { return ascii_digit(c); };
  else if (name == "graph") test = [](uchar c) { return c > 32 && c < 127; };
  else if (name == "lower") test = [](uchar c) { return c >= 'a' && c <= 'z'; };
  else if (name == "print") test = [](uchar c) { return c >= 32 && c < 127; };
  else if (name == "punct") test = [](uchar c) { return c > 32 && c < 127 && !ascii_alpha(c) && !ascii_digit(c); };
  else if (name == "space") test = [](uchar c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  else if (name == "upper") test = [](uchar c) { return c >= 'A' && c <= 'Z'; };
  else if (name == "xdigit")
    test = [](uchar c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  if (!test) return false;
  for (unsigned c = 0; c < 256; ++c)
    if (test(static_cast<uchar>(c))) set.set(c);
  return true;
}

// The bracket that opens at pattern[i] ('['): its set of bytes, with `i` left on its closing ']'.
// Nothing when the bracket never closes or names an unknown class (such a pattern matches nothing).
// The reading follows git's: "[!" and "[^" negate, a ']' right after the opening is a member,
// "a-z" is a range, "\x" is x, "[:name:]" a class, and "[:" without ":]" is a plain '['.
std::optional<std::bitset<256>> compile_bracket(std::string_view pattern, size_t& i) {
  auto at = [&](size_t k) -> uchar { return k < pattern.size() ? static_cast<uchar>(pattern[k]) : 0; };
  std::bitset<256> set;
  uchar ch = at(++i);
  bool negated = false;
  if (ch == '!' || ch == '^') {
    negated = true;
    ch = at(++i);
  }
  uchar prev = 0;
  do {
    if (!ch) return std::nullopt;
    if (ch == '\\') {
      ch = at(++i);
      if (!ch) return std::nullopt;
      set.set(ch);
    } else if (ch == '-' && prev && at(i + 1) && at(i + 1) != ']') {
      ch = at(++i);
      if (ch == '\\') {
        ch = at(++i);
        if (!ch) return std::nullopt;
      }
      for (unsigned c = prev; c <= ch; ++c) set.set(c);
      ch = 0;  // a range is never the start of another
    } else if (ch == '[' && at(i + 1) == ':') {
      size_t name_start = i += 2;
      while ((ch = at(i)) && ch != ']') ++i;
      if (!ch) return std::nullopt;
      if (i < name_start + 1 || at(i - 1) != ':') {
        // No ":]": the '[' is a member and the reading goes on after it.
        i = name_start - 2;
        ch = '[';
        set.set('[');
        continue;
      }
      if (!add_class(pattern.substr(name_start, i - 1 - name_start), set)) return std::nullopt;
      ch = 0;
    } else {
      set.set(ch);
    }
  } while (prev = ch, (ch = at(++i)) != ']');
  if (negated) set.flip();
  set.reset('/');
  set.reset(0);
  return set;
}

}  // namespace

Glob Glob::compile(std::string_view pattern) {
  if (auto nul = pattern.find('\0'); nul != std::string_view::npos) pattern = pattern.substr(0, nul);
  auto at = [&](size_t k) -> uchar { return k < pattern.size() ? static_cast<uchar>(pattern[k]) : 0; };
  Glob g;
  auto push = [&](Op op, uchar byte = 0) {
    Step s;
    s.op = op;
    s.byte = byte;
    g.steps_.push_back(s);
  };
  for (size_t i = 0; i < pattern.size(); ++i) {
    uchar c = at(i);
    switch (c) {
      case '\\':
        if (!at(i + 1)) return g;  // a backslash at the very end matches nothing
        push(Op::Byte, at(++i));
        break;
      case '?': push(Op::AnyButSlash); break;
      case '*': {
        size_t first = i;
        while (at(i + 1) == '*') ++i;
        size_t after = i + 1;
        // Two stars or more, with a '/' or an end of the pattern on both sides, cross folders.
        bool folders = i > first && (first == 0 || pattern[first - 1] == '/') &&
                       (after == pattern.size() || at(after) == '/' || (at(after) == '\\' && at(after + 1) == '/'));
        if (!folders) {
          push(Op::Star);
        } else if (at(after) == '/') {
          // "**/": no folder at all, or any run that ends with a '/'.
          push(Op::Fork);
          push(Op::AnyRun);
          push(Op::Byte, '/');
          ++i;
        } else {
          push(Op::AnyRun);
        }
        break;
      }
      case '[': {
        auto set = compile_bracket(pattern, i);
        if (!set) return g;
        push(Op::Set);
        g.steps_.back().set = static_cast<std::uint32_t>(g.sets_.size());
        g.sets_.push_back(*set);
        break;
      }
      default: push(Op::Byte, c);
    }
  }

  for (size_t k = 0; k < g.steps_.size(); ++k) {
    auto op = g.steps_[k].op;
    bool skippable = k >= 2 && g.steps_[k - 2].op == Op::Fork;
    if ((op == Op::Byte || op == Op::AnyButSlash || op == Op::Set) && !skippable) ++g.min_length_;
  }
  auto is_byte = [](const Step& s) { return s.op == Op::Byte; };
  auto literal = [&](size_t from) {
    for (size_t k = from; k < g.steps_.size(); ++k) g.literal_ += static_cast<char>(g.steps_[k].byte);
  };
  if (std::all_of(g.steps_.begin(), g.steps_.end(), is_byte)) {
    g.shape_ = Shape::Literal;
    literal(0);
  } else if (g.steps_[0].op == Op::Star && std::all_of(g.steps_.begin() + 1, g.steps_.end(), is_byte)) {
    g.shape_ = Shape::StarLiteral;
    literal(1);
  } else {
    // The bytes before the first wildcard and after the last one (a '/' that "**/" may skip
    // excepted) are compared as they are; the steps run only over the text between them.
    g.shape_ = Shape::General;
    size_t head = 0, tail = g.steps_.size();
    while (head < tail && is_byte(g.steps_[head])) ++head;
    while (tail > head && is_byte(g.steps_[tail - 1]) && !(tail >= 3 && g.steps_[tail - 3].op == Op::Fork)) --tail;
    for (size_t k = 0; k < head; ++k) g.prefix_ += static_cast<char>(g.steps_[k].byte);
    for (size_t k = tail; k < g.steps_.size(); ++k) g.suffix_ += static_cast<char>(g.steps_[k].byte);
    g.steps_.erase(g.steps_.begin() + static_cast<std::ptrdiff_t>(tail), g.steps_.end());
    g.steps_.erase(g.steps_.begin(), g.steps_.begin() + static_cast<std::ptrdiff_t>(head));
    g.steps_.shrink_to_fit();
    return g;
  }
  g.steps_.clear();
  g.steps_.shrink_to_fit();
  return g;
}

bool Glob::matches(std::string_view text) const {
  if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  switch (shape_) {
    case Shape::Never: return false;
    case Shape::Literal: return text == literal_;
    case Shape::StarLiteral: {
      if (text.size() < literal_.size() || !text.ends_with(literal_)) return false;
      return text.substr(0, text.size() - literal_.size()).find('/') == std::string_view::npos;
    }
    case Shape::General: break;
  }
  if (text.size() < min_length_ || !text.starts_with(prefix_) || !text.ends_with(suffix_)) return false;
  return run(text.substr(prefix_.size(), text.size() - prefix_.size() - suffix_.size()));
}

// The positions of the pattern reached after each byte of the text; the text matches when the
// end of the pattern is reached after its last byte.
bool Glob::run(std::string_view text) const {
  const size_t n = steps_.size();
  thread_local std::vector<std::uint8_t> scratch;
  scratch.assign(2 * (n + 1), 0);
  std::uint8_t* cur = scratch.data();
  std::uint8_t* next = cur + n + 1;
  size_t lo = 0, hi = 0;
  // The positions a star or the fork of "**/" lets the match reach without a byte.
  auto close = [&](std::uint8_t* set) {
    for (size_t p = lo; p <= hi && p < n; ++p) {
      if (!set[p]) continue;
      const Step& s = steps_[p];
      if (s.op != Op::Star && s.op != Op::AnyRun && s.op != Op::Fork) continue;
      set[p + 1] = 1;
      hi = std::max(hi, p + 1);
      if (s.op == Op::Fork) {
        set[p + 3] = 1;
        hi = std::max(hi, p + 3);
      }
    }
  };
  cur[0] = 1;
  close(cur);
  for (char ch : text) {
    auto c = static_cast<uchar>(ch);
    size_t next_lo = n + 1, next_hi = 0;
    for (size_t p = lo; p <= hi && p < n; ++p) {
      if (!cur[p]) continue;
      const Step& s = steps_[p];
      bool ok = false;
      size_t to = p + 1;
      switch (s.op) {
        case Op::Byte: ok = c == s.byte; break;
        case Op::AnyButSlash: ok = c != '/'; break;
        case Op::Set: ok = sets_[s.set][c]; break;
        case Op::Star: ok = c != '/'; to = p; break;
        case Op::AnyRun: ok = true; to = p; break;
        case Op::Fork: break;
      }
      if (!ok) continue;
      next[to] = 1;
      next_lo = std::min(next_lo, to);
      next_hi = std::max(next_hi, to);
    }
    std::fill(cur + lo, cur + std::min(hi, n) + 1, 0);
    std::swap(cur, next);
    if (next_lo > next_hi) return false;
    lo = next_lo;
    hi = next_hi;
    close(cur);
  }
  return hi >= n && cur[n];
}

bool wildmatch(std::string_view pattern, std::string_view text) { return Glob::compile(pattern).matches(text); }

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
    rule.glob = Glob::compile(line);
    out.rules_.push_back(std::move(rule));
  }
  return out;
}

IgnoreMatch IgnoreRules::match(std::string_view relative_path, bool is_dir) const {
  std::string_view base = relative_path;
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) base = base.substr(slash + 1);
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->must_be_dir && !is_dir) continue;
    if (it->glob.matches(it->basename_only ? base : relative_path))
      return it->negated ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

}  // namespace brivane::memory
