#include "memory/source_scanner.hpp"

#include <algorithm>
#include <queue>

#include "memory/language.hpp"
#include "memory/text_utf8.hpp"
#include "shell/app_data.hpp"

namespace brivane::memory {

namespace {

using L = SourceLanguage;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Calls visit(line, index) for each line: the text split at '\n', a '\r' just before it dropped,
// no empty line after a final '\n'. Gives the number of lines.
template <class Visit>
size_t for_each_line(std::string_view text, Visit&& visit) {
  size_t start = 0, index = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      visit(text.substr(start), index++);
      break;
    }
    size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    visit(text.substr(start, end - start), index++);
    start = nl + 1;
  }
  return index;
}

// Appends an import spec unless it is longer than kMaxImportBytes; false once the file has
// kMaxImportsPerFile of them.
bool add_import(ParsedFile& out, std::string_view spec) {
  if (out.imports.size() >= kMaxImportsPerFile) return false;
  if (spec.size() <= kMaxImportBytes) out.imports.emplace_back(spec);
  return out.imports.size() < kMaxImportsPerFile;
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

// Last lines of brace-counted declarations, found in one pass over the lines. A declaration
// waits for its first '{' (a line ending in ';' before it ends the declaration there); from then
// on it ends at the first line after whose count the running total of '{' less '}' is back at or
// below the total before the declaration's own line.
class BraceExtents {
 public:
  explicit BraceExtents(std::vector<ParsedSymbol>& symbols) : symbols_(symbols) {}

  // The symbol just found on the line about to be counted.
  void start(size_t symbol) { waiting_.push_back({total_, symbol}); }

  void count(std::string_view line, std::string_view trimmed, std::uint32_t line_number) {
    long long net = 0;
    bool has_open = false;
    for (char c : line) {
      if (c == '{') {
        ++net;
        has_open = true;
      } else if (c == '}') {
        --net;
      }
    }
    total_ += net;
    if (has_open) {
      for (const auto& w : waiting_) open_.push(w);
      waiting_.clear();
    } else if (!trimmed.empty() && trimmed.back() == ';') {
      for (const auto& w : waiting_) symbols_[w.symbol].end_line = line_number;
      waiting_.clear();
    }
    while (!open_.empty() && open_.top().limit >= total_) {
      symbols_[open_.top().symbol].end_line = line_number;
      open_.pop();
    }
  }

  // The lines ran out: an opened declaration ends at the last line, a waiting one on its own.
  void finish(std::uint32_t last_line) {
    for (const auto& w : waiting_) symbols_[w.symbol].end_line = symbols_[w.symbol].start_line;
    for (; !open_.empty(); open_.pop()) symbols_[open_.top().symbol].end_line = last_line;
  }

 private:
  struct Pending {
    long long limit;  // the total before the declaration's own line
    size_t symbol;
    bool operator<(const Pending& o) const { return limit < o.limit; }
  };
  std::vector<ParsedSymbol>& symbols_;
  long long total_ = 0;
  std::vector<Pending> waiting_;
  std::priority_queue<Pending> open_;  // the highest limit ends first
};

// Last lines of python declarations, in one pass: a declaration ends before the first later
// non-blank line indented no deeper than its own line.
class IndentExtents {
 public:
  explicit IndentExtents(std::vector<ParsedSymbol>& symbols) : symbols_(symbols) {}

  // A non-blank line, before a symbol found on it starts.
  void line(size_t indent, std::uint32_t line_number) {
    while (!open_.empty() && open_.back().indent >= indent) {
      symbols_[open_.back().symbol].end_line = line_number - 1;
      open_.pop_back();
    }
  }
  void start(size_t symbol, size_t indent) { open_.push_back({indent, symbol}); }
  void finish(std::uint32_t last_line) {
    for (const auto& o : open_) symbols_[o.symbol].end_line = last_line;
  }

 private:
  struct Open {
    size_t indent;
    size_t symbol;
  };
  std::vector<ParsedSymbol>& symbols_;
  std::vector<Open> open_;  // indentations strictly rising
};

void scan_code(L lang, std::string_view text, ParsedFile& out) {
  bool hash_comments = !(lang == L::Python || lang == L::C || lang == L::Cpp);
  bool python = lang == L::Python;
  BraceExtents braces(out.symbols);
  IndentExtents indents(out.symbols);
  bool imports_open = true;
  auto count = for_each_line(text, [&](std::string_view line, size_t i) {
    auto number = static_cast<std::uint32_t>(i + 1);
    auto t = trim(line);
    size_t indent = line.size() - trim_start(line).size();
    if (python && !t.empty()) indents.line(indent, number);
    std::optional<ParsedSymbol> symbol;
    if (!(t.empty() || starts_with(t, "//") || (hash_comments && t.front() == '#'))) {
      if (imports_open)
        if (auto spec = import_rule(lang, t)) imports_open = add_import(out, *spec);
      symbol = std::move(symbol_rules(lang, t).symbol);
    }
    if (symbol) {
      symbol->start_line = symbol->end_line = number;
      out.symbols.push_back(std::move(*symbol));
      if (python) indents.start(out.symbols.size() - 1, indent);
      else braces.start(out.symbols.size() - 1);
    }
    if (!python) braces.count(line, t, number);
  });
  auto last = static_cast<std::uint32_t>(count);
  if (python) indents.finish(last);
  else braces.finish(last);
}

// A value found after a reference word, and where the search for that word goes on: right after
// the value, so that no byte of a line is read again for the same word.
struct Reference {
  std::string_view value;
  size_t resume = 0;
};

// The text between the first quote at or after `from` and the next one of the same kind.
std::optional<Reference> quoted_from(std::string_view line, size_t from) {
  auto open = line.find_first_of("'\"", from);
  if (open == std::string_view::npos) return std::nullopt;
  auto close = line.find(line[open], open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return Reference{line.substr(open + 1, close - open - 1), close + 1};
}

// The value of the word that ends at `after`: for "src" and "href" the quoted text after the next
// '='; for "url" the text in quotes right after the '(', else the bare text up to white space,
// ')' or ';'; for "@import" the next quoted text.
std::optional<Reference> reference_value(std::string_view word, std::string_view line, size_t after) {
  if (word == "src" || word == "href") {
    auto eq = line.find('=', after);
    if (eq == std::string_view::npos) return std::nullopt;
    return quoted_from(line, eq + 1);
  }
  if (word == "url") {
    auto open = line.find('(', after);
    if (open == std::string_view::npos) return std::nullopt;
    size_t start = line.size() - trim_start(line.substr(open + 1)).size();
    if (start < line.size() && (line[start] == '\'' || line[start] == '"')) return quoted_from(line, start);
    size_t end = start;
    while (end < line.size() && line[end] != ')' && line[end] != ';') {
      size_t next = end;
      if (is_white_space(decode_utf8(line, next))) break;
      end = next;
    }
    return Reference{strip_both_any(line.substr(start, end - start), "'\""), end};
  }
  return quoted_from(line, after);  // "@import"
}

void scan_references(L lang, std::string_view text, ParsedFile& out) {
  static constexpr std::string_view html_words[] = {"src", "href"};
  static constexpr std::string_view css_words[] = {"url", "@import"};
  const auto& words = lang == L::Html ? html_words : css_words;
  bool open = true;
  for_each_line(text, [&](std::string_view line, size_t) {
    for (auto word : words) {
      size_t from = 0;
      while (open) {
        auto at = line.find(word, from);
        if (at == std::string_view::npos) break;
        auto found = reference_value(word, line, at + word.size());
        if (!found) break;
        auto v = trim(found->value);
        if (v.empty()) break;
        open = add_import(out, v);
        from = found->resume;
      }
    }
  });
}

std::optional<std::string_view> markdown_heading(std::string_view line) {
  auto s = trim_start(line);
  if (s.empty() || s.front() != '#') return std::nullopt;
  auto rest = trim(strip_leading(s, '#'));
  if (rest.empty()) return std::nullopt;
  return rest;
}

void scan_sections(std::string_view text, ParsedFile& out) {
  auto count = for_each_line(text, [&](std::string_view line, size_t i) {
    auto heading = markdown_heading(line);
    if (!heading) return;
    if (!out.symbols.empty()) out.symbols.back().end_line = static_cast<std::uint32_t>(i);
    ParsedSymbol s;
    s.name = std::string(*heading);
    s.kind = "section";
    s.signature = std::string(line);
    s.start_line = s.end_line = static_cast<std::uint32_t>(i + 1);
    out.symbols.push_back(std::move(s));
  });
  if (!out.symbols.empty()) out.symbols.back().end_line = static_cast<std::uint32_t>(count);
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
  switch (cls) {
    case LanguageClass::Code: scan_code(lang, text, out); break;
    case LanguageClass::References: scan_references(lang, text, out); break;
    case LanguageClass::Sections: scan_sections(text, out); break;
    case LanguageClass::None: break;
  }
  return out;
}

}  // namespace brivane::memory
