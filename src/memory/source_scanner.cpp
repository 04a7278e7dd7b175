#include "memory/source_scanner.hpp"

#include <algorithm>

#include "memory/language.hpp"
#include "memory/text_utf8.hpp"
#include "shell/app_data.hpp"

namespace brivane::memory {

namespace {

using L = SourceLanguage;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

// The rule that matched a line and what it gave (a rule may match and still give no symbol).
struct SymbolHit {
  bool matched = false;
  std::optional<ParsedSymbol> symbol;
};

// The leading run of letters, numbers, '_' and '$'.
std::string_view name_run(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size()) {
    size_t next = i;
    char32_t c = decode_utf8(rest, next);
    if (!(c == '_' || c == '$' || is_alphanumeric(c))) break;
    i = next;
  }
  return rest.substr(0, i);
}

std::string signature_of(std::string_view line) { return std::string(trim(strip_trailing(line, '{'))); }

SymbolHit make_symbol(std::string_view kind, std::string_view rest, std::string_view line) {
  SymbolHit hit{true, std::nullopt};
  auto name = name_run(rest);
  if (name.empty()) return hit;
  ParsedSymbol s;
  s.name = std::string(name);
  s.kind = std::string(kind);
  auto sig = signature_of(line);
  if (!sig.empty()) s.signature = std::move(sig);
  hit.symbol = std::move(s);
  return hit;
}

// Only the first occurrence is looked at; it counts at the line's start or after a byte that is
// not an ASCII letter or digit. Gives the text after the keyword.
std::optional<std::string_view> find_keyword(std::string_view line, std::string_view keyword) {
  auto pos = line.find(keyword);
  if (pos == std::string_view::npos) return std::nullopt;
  if (pos > 0 && ascii_alnum(line[pos - 1])) return std::nullopt;
  return line.substr(pos + keyword.size());
}

struct KeywordRule {
  std::string_view keyword;
  std::string_view kind;
};

SymbolHit keyword_rules(std::string_view line, std::initializer_list<KeywordRule> rules) {
  for (const auto& r : rules)
    if (auto rest = find_keyword(line, r.keyword)) return make_symbol(r.kind, *rest, line);
  return {};
}

bool identifier(std::string_view word) {
  if (word.empty()) return false;
  size_t i = 0;
  char32_t first = decode_utf8(word, i);
  bool ok_first = first == '_' || (first < 0x80 ? is_alphabetic(first) : is_alphabetic(first));
  if (!ok_first) return false;
  while (i < word.size()) {
    char32_t c = decode_utf8(word, i);
    if (!(c == '_' || is_alphanumeric(c))) return false;
  }
  return true;
}

SymbolHit function_rule(std::string_view line) {
  if (!contains(line, "(")) return {};
  if (!(contains(line, "{") || (!line.empty() && line.back() == ';'))) return {};
  for (auto word : {"if", "for", "while", "switch", "catch"})
    if (starts_with(line, word)) return {};
  auto word = last_word(trim(line.substr(0, line.find('('))));
  while (!word.empty() && (word.front() == '*' || word.front() == '&')) word.remove_prefix(1);
  while (!word.empty() && (word.back() == '*' || word.back() == '&')) word.remove_suffix(1);
  if (!identifier(word)) return {};
  ParsedSymbol s;
  s.name = std::string(word);
  s.kind = "function";
  auto sig = signature_of(line);
  if (!sig.empty()) s.signature = std::move(sig);
  return {true, std::move(s)};
}

SymbolHit arrow_rule(std::string_view line) {
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  auto after = line.substr(eq + 1);
  if (!starts_with(trim_start(after), "async ") && !contains(after, "=>")) return {};
  auto name = strip_trailing(last_word(line.substr(0, eq)), ':');
  if (name.empty()) return {};
  ParsedSymbol s;
  s.name = std::string(name);
  s.kind = "function";
  auto sig = signature_of(line);
  if (!sig.empty()) s.signature = std::move(sig);
  return {true, std::move(s)};
}

SymbolHit symbol_rules(L lang, std::string_view line) {
  switch (lang) {
    case L::TypeScript:
    case L::Tsx:
    case L::JavaScript: {
      auto hit = keyword_rules(line, {{"interface ", "interface"},
                                      {"class ", "class"},
                                      {"type ", "type"},
                                      {"enum ", "enum"},
                                      {"function ", "function"}});
      return hit.matched ? hit : arrow_rule(line);
    }
    case L::Rust:
      return keyword_rules(line, {{"fn ", "function"},
                                  {"struct ", "struct"},
                                  {"enum ", "enum"},
                                  {"trait ", "trait"},
                                  {"type ", "type"},
                                  {"mod ", "module"},
                                  {"impl ", "impl"}});
    case L::Python: {
      auto s = line;
      if (starts_with(s, "async ")) s.remove_prefix(6);
      if (starts_with(s, "def ")) return make_symbol("function", s.substr(4), line);
      if (starts_with(s, "class ")) return make_symbol("class", s.substr(6), line);
      return {};
    }
    case L::Go: {
      if (starts_with(line, "func ")) {
        auto rest = line.substr(5);
        if (starts_with(rest, "(")) {
          auto close = rest.find(')');
          if (close == std::string_view::npos) return {true, std::nullopt};
          rest = trim_start(rest.substr(close + 1));
        }
        return make_symbol("function", rest, line);
      }
      if (starts_with(line, "type ")) {
        auto rest = line.substr(5);
        std::string_view kind = contains(rest, " struct") ? "struct" : contains(rest, " interface") ? "interface" : "type";
        return make_symbol(kind, rest, line);
      }
      return {};
    }
    case L::Java:
    case L::CSharp:
    case L::C:
    case L::Cpp: {
      auto hit = keyword_rules(line, {{"class ", "class"},
                                      {"struct ", "struct"},
                                      {"interface ", "interface"},
                                      {"enum ", "enum"},
                                      {"protocol ", "protocol"}});
      return hit.matched ? hit : function_rule(line);
    }
    case L::Swift: {
      auto hit = keyword_rules(line, {{"class ", "class"},
                                      {"struct ", "struct"},
                                      {"interface ", "interface"},
                                      {"enum ", "enum"},
                                      {"protocol ", "protocol"},
                                      {"func ", "function"},
                                      {"actor ", "actor"},
                                      {"extension ", "extension"}});
      return hit.matched ? hit : function_rule(line);
    }
    default: return {};
  }
}

std::string_view strip_trailing_any(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::string_view strip_both_any(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return strip_trailing_any(s, chars);
}

std::optional<std::string> import_rule(L lang, std::string_view line) {
  switch (lang) {
    case L::TypeScript:
    case L::Tsx:
    case L::JavaScript:
      if (starts_with(line, "import ") || (starts_with(line, "export ") && contains(line, " from "))) {
        if (auto q = first_quoted(line)) return std::string(*q);
      }
      return std::nullopt;
    case L::Rust:
      if (starts_with(line, "use ")) {
        auto spec = trim(strip_trailing(line.substr(4), ';'));
        auto cut = spec.find("::{");
        if (cut != std::string_view::npos) spec = spec.substr(0, cut);
        return std::string(spec);
      }
      return std::nullopt;
    case L::Python:
      if (starts_with(line, "import ")) {
        auto word = first_word(line.substr(7));
        if (word.empty()) return std::nullopt;
        return std::string(strip_trailing(word, ','));
      }
      if (starts_with(line, "from ")) {
        auto rest = line.substr(5);
        auto at = rest.find(" import ");
        if (at != std::string_view::npos) return std::string(rest.substr(0, at));
      }
      return std::nullopt;
    case L::Go:
      if (starts_with(line, "import ")) {
        if (auto q = first_quoted(line.substr(7))) return std::string(*q);
      }
      return std::nullopt;
    case L::Java:
    case L::CSharp:
      if (starts_with(line, "using ")) return std::string(strip_trailing_any(line.substr(6), ";."));
      if (starts_with(line, "import ")) return std::string(strip_trailing_any(line.substr(7), ";."));
      return std::nullopt;
    case L::C:
    case L::Cpp:
      if (starts_with(line, "#include")) return std::string(strip_both_any(trim(line.substr(8)), "<>\""));
      return std::nullopt;
    case L::Swift:
      if (starts_with(line, "import ")) return std::string(strip_trailing_any(line.substr(7), ";."));
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Last lines of brace-counted declarations. Per line: the net count, whether it holds a '{', and
// whether its last non-blank character is ';'. A declaration ends at the first line after whose
// count the total is 0 or less once a '{' was seen; before that, at the first line ending in ';'.
class BraceExtents {
 public:
  explicit BraceExtents(const std::vector<std::string_view>& lines) : n_(lines.size()) {
    net_.resize(n_);
    next_open_.assign(n_ + 1, n_);
    next_semi_.assign(n_ + 1, n_);
    std::vector<bool> open(n_), semi(n_);
    for (size_t i = 0; i < n_; ++i) {
      int net = 0;
      bool has_open = false;
      for (char c : lines[i]) {
        if (c == '{') {
          ++net;
          has_open = true;
        } else if (c == '}') {
          --net;
        }
      }
      net_[i] = net;
      open[i] = has_open;
      auto t = trim_end(lines[i]);
      semi[i] = !t.empty() && t.back() == ';';
    }
    for (size_t i = n_; i-- > 0;) {
      next_open_[i] = open[i] ? i : next_open_[i + 1];
      next_semi_[i] = semi[i] ? i : next_semi_[i + 1];
    }
    prefix_.assign(n_ + 1, 0);
    for (size_t i = 0; i < n_; ++i) prefix_[i + 1] = prefix_[i] + net_[i];
  }

  // 0-based first line -> 0-based last line.
  size_t end_of(size_t line) {
    size_t open = next_open_[line];
    if (next_semi_[line] < open) return next_semi_[line];
    if (open == n_) return line;
    // The first j >= open with prefix[j+1] <= prefix[line].
    long long limit = prefix_[line];
    size_t j = first_at_most(open, limit);
    return j < n_ ? j : n_ - 1;
  }

 private:
  size_t first_at_most(size_t from, long long limit) {
    if (n_ - from <= 256 || !table_ready_) {
      // Short scans go line by line; a long one builds the range-minimum table once.
      size_t stop = std::min(n_, from + 4096);
      for (size_t j = from; j < stop; ++j)
        if (prefix_[j + 1] <= limit) return j;
      if (stop == n_) return n_;
      build_table();
      from = stop;
    }
    size_t j = from;
    for (size_t k = table_.size(); k-- > 0;) {
      size_t width = size_t(1) << k;
      if (j + width <= n_ && table_[k][j] > limit) j += width;
    }
    return j;
  }

  void build_table() {
    if (table_ready_) return;
    table_ready_ = true;
    table_.emplace_back(prefix_.begin() + 1, prefix_.end());
    for (size_t k = 1; (size_t(1) << k) <= n_; ++k) {
      const auto& prev = table_[k - 1];
      std::vector<long long> row(n_ - (size_t(1) << k) + 1);
      for (size_t j = 0; j < row.size(); ++j) row[j] = std::min(prev[j], prev[j + (size_t(1) << (k - 1))]);
      table_.push_back(std::move(row));
    }
  }

  size_t n_;
  std::vector<int> net_;
  std::vector<size_t> next_open_, next_semi_;
  std::vector<long long> prefix_;
  bool table_ready_ = false;
  std::vector<std::vector<long long>> table_;  // table_[k][j] = min of prefix[j+1 .. j+2^k]
};

size_t indentation(std::string_view line) { return line.size() - trim_start(line).size(); }

void scan_code(L lang, const std::vector<std::string_view>& lines, ParsedFile& out) {
  bool hash_comments = !(lang == L::Python || lang == L::C || lang == L::Cpp);
  std::vector<size_t> first_lines;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto t = trim(lines[i]);
    if (t.empty() || starts_with(t, "//") || (hash_comments && t.front() == '#')) continue;
    if (auto spec = import_rule(lang, t)) out.imports.push_back(std::move(*spec));
    auto hit = symbol_rules(lang, t);
    if (hit.symbol) {
      hit.symbol->start_line = static_cast<std::uint32_t>(i + 1);
      out.symbols.push_back(std::move(*hit.symbol));
      first_lines.push_back(i);
    }
  }
  if (out.symbols.empty()) return;
  if (lang == L::Python) {
    // Ends before the first later non-blank line indented no deeper than the declaration.
    std::vector<size_t> indent(lines.size());
    std::vector<bool> blank(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      blank[i] = trim(lines[i]).empty();
      indent[i] = indentation(lines[i]);
    }
    for (size_t s = 0; s < out.symbols.size(); ++s) {
      size_t i = first_lines[s], end = lines.size() - 1;
      for (size_t j = i + 1; j < lines.size(); ++j)
        if (!blank[j] && indent[j] <= indent[i]) {
          end = j - 1;
          break;
        }
      out.symbols[s].end_line = static_cast<std::uint32_t>(end + 1);
    }
    return;
  }
  BraceExtents extents(lines);
  for (size_t s = 0; s < out.symbols.size(); ++s)
    out.symbols[s].end_line = static_cast<std::uint32_t>(extents.end_of(first_lines[s]) + 1);
}

std::optional<std::string_view> reference_value(std::string_view word, std::string_view after) {
  if (word == "src" || word == "href") {
    auto eq = after.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return first_quoted(after.substr(eq + 1));
  }
  if (word == "url") {
    auto open = after.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    auto inner = after.substr(open + 1);
    if (auto q = first_quoted(inner)) return q;
    auto close = inner.find(')');
    return strip_both_any(trim(inner.substr(0, close)), "'\"");
  }
  return first_quoted(after);  // "@import"
}

void scan_references(L lang, const std::vector<std::string_view>& lines, ParsedFile& out) {
  static constexpr std::string_view html_words[] = {"src", "href"};
  static constexpr std::string_view css_words[] = {"url", "@import"};
  const auto& words = lang == L::Html ? html_words : css_words;
  for (auto line : lines) {
    for (auto word : words) {
      size_t from = 0;
      for (;;) {
        auto at = line.find(word, from);
        if (at == std::string_view::npos) break;
        from = at + word.size();
        auto value = reference_value(word, line.substr(from));
        if (!value) break;
        auto v = trim(*value);
        if (v.empty()) break;
        out.imports.emplace_back(v);
      }
    }
  }
}

std::optional<std::string_view> markdown_heading(std::string_view line) {
  auto s = trim_start(line);
  if (s.empty() || s.front() != '#') return std::nullopt;
  auto rest = trim(strip_leading(s, '#'));
  if (rest.empty()) return std::nullopt;
  return rest;
}

void scan_sections(const std::vector<std::string_view>& lines, ParsedFile& out) {
  for (size_t i = 0; i < lines.size(); ++i) {
    auto heading = markdown_heading(lines[i]);
    if (!heading) continue;
    if (!out.symbols.empty()) out.symbols.back().end_line = static_cast<std::uint32_t>(i);
    ParsedSymbol s;
    s.name = std::string(*heading);
    s.kind = "section";
    s.signature = std::string(lines[i]);
    s.start_line = s.end_line = static_cast<std::uint32_t>(i + 1);
    out.symbols.push_back(std::move(s));
  }
  if (!out.symbols.empty()) out.symbols.back().end_line = static_cast<std::uint32_t>(lines.size());
}

}  // namespace

std::optional<std::string_view> first_quoted(std::string_view text) {
  auto single = text.find('\'');
  auto dbl = text.find('"');
  if (single == std::string_view::npos && dbl == std::string_view::npos) return std::nullopt;
  size_t open = std::min(single, dbl);
  auto close = text.find(text[open], open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return text.substr(open + 1, close - open - 1);
}

ParsedFile parse_file(std::string_view path, std::string_view text) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!valid_utf8(name)) name = {};
  auto lang = detect_language(name);
  ParsedFile out;
  out.language = std::string(language_name(lang));
  auto cls = language_class(lang);
  if (cls == LanguageClass::None) return out;
  auto lines = split_lines(text);
  switch (cls) {
    case LanguageClass::Code: scan_code(lang, lines, out); break;
    case LanguageClass::References: scan_references(lang, lines, out); break;
    case LanguageClass::Sections: scan_sections(lines, out); break;
    case LanguageClass::None: break;
  }
  return out;
}

}  // namespace brivane::memory
