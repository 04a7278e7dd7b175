// The source scanner: languages, symbols with their line extents and signatures, import specs.
#include <gtest/gtest.h>

#include <algorithm>

#include "memory/language.hpp"
#include "memory/source_scanner.hpp"

using namespace brivane::memory;

namespace {

// "kind name start-end"
std::vector<std::string> symbols_of(const ParsedFile& f) {
  std::vector<std::string> out;
  for (const auto& s : f.symbols)
    out.push_back(s.kind + " " + s.name + " " + std::to_string(s.start_line) + "-" + std::to_string(s.end_line));
  return out;
}

}  // namespace

TEST(SourceScanner, LanguageByName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Makefile", "config"},   {"Dockerfile", "config"},   {"justfile", "config"},   {"Dockerfile.dev", "text"},
      {"README", "text"},       {"main.TS", "typescript"},  {".env", "text"},         {".gitignore", "text"},
      {"..foo.rs", "rust"},     {"a/b/App.tsx", "tsx"},     {"x.mjs", "javascript"},  {"lib.pyi", "python"},
      {"a.h", "c"},             {"a.hpp", "cpp"},           {"M.cs", "csharp"},       {"page.htm", "html"},
      {"s.scss", "css"},        {"doc.mdx", "markdown"},    {"c.yml", "config"},      {"x.swift", "swift"},
      {"makefile.txt", "text"}, {"a.go", "go"},             {"A.java", "java"},       {"noext", "text"},
  };
  for (auto [path, lang] : cases) EXPECT_EQ(parse_file(path, "").language, lang) << path;
}

TEST(SourceScanner, LinesAndEmptyFiles) {
  auto f = parse_file("a.md", "# A\r\nx\r\n# B\r\n");
  EXPECT_EQ(symbols_of(f), (std::vector<std::string>{"section A 1-2", "section B 3-3"}));
  EXPECT_EQ(f.symbols[0].signature, "# A");
  auto empty = parse_file("a.ts", "");
  EXPECT_TRUE(empty.symbols.empty());
  EXPECT_TRUE(empty.imports.empty());
  EXPECT_TRUE(parse_file("c.json", "{\"class Foo {\": 1}").symbols.empty());
}

struct ScanCase {
  const char* path;
  const char* text;
  std::vector<std::string> symbols;
  std::vector<std::string> imports;
};

TEST(SourceScanner, SymbolsAndImportsPerLanguage) {
  const ScanCase cases[] = {
      {"a.ts",
       "import { a } from './a'\nimport './styles.css'\nexport * from './b'\nexport const x = 1\nimport {\n  c,\n} "
       "from './c'\nimport type { Foo } from './foo'\n",
       {},
       {"./a", "./styles.css", "./b", "./foo"}},
      {"App.tsx",
       "export default function App() {\n  return 1;\n}\nexport default class extends Base {\n}\nconst handler = "
       "async (req) => {\n  go();\n};\nx => x\nconst f = (a: number) => a * 2;\ninterface Props {\n  a: string;\n}\n"
       "type Id = string;\nenum Color { Red }\n// function hidden() {}\n",
       {"function App 1-3", "class extends 4-5", "function handler 6-8", "function f 10-10", "interface Props 11-13",
        "type Id 14-14", "enum Color 15-15"},
       {}},
      {"lib.rs",
       "use std::collections::{HashMap, HashSet};\nuse a::b as c;\npub use x::y;\npub fn new() -> Self {\n    "
       "Self {}\n}\nimpl<T> Foo for Bar<T> {\n}\nimpl Display for Foo {\n    fn fmt(&self) {}\n}\nstruct Unit;\n"
       "pub(crate) mod inner {\n}\ntrait T {}\n",
       {"function new 4-6", "impl Display 9-11", "function fmt 10-10", "struct Unit 12-12", "module inner 13-14",
        "trait T 15-15"},
       {"std::collections", "a::b as c"}},
      {"m.py",
       "import os, sys\nfrom . import x\nfrom os.path import join\nclass A:\n    def m(self):\n        return 1\n\n"
       "    async def n(self):\n        pass\n# top comment\ndef f():\n    x = 1\n\n\n",
       {"class A 4-9", "function m 5-7", "function n 8-9", "function f 11-14"},
       {"os", ".", "os.path"}},
      {"main.go",
       "package main\nimport \"fmt\"\nimport f \"fmt\"\nimport (\n\t\"os\"\n)\nfunc (s *Server) Start(x int) {\n}\n"
       "func main() {\n}\ntype Server struct {\n}\ntype Reader interface {\n}\ntype ID int\nfunc (broken {\n",
       {"function Start 7-8", "function main 9-10", "struct Server 11-12", "interface Reader 13-14", "type ID 15-16"},
       {"fmt", "fmt"}},
      {"A.java",
       "import java.util.*;\npublic class A {\n  public static void main(String[] args) {\n    if (x) {\n    }\n  "
       "}\n}\n",
       {"class A 2-7", "function main 3-6"},
       {"java.util.*"}},
      {"P.cs", "using System.Text;\nnamespace N {\n  interface IFoo { }\n}\n", {"interface IFoo 3-3"}, {"System.Text"}},
      {"m.c",
       "#include <stdio.h>\n#include \"a.h\"\nint main(void) {\n  puts(s);\n  if (x) {\n  }\n  format(x);\n}\nint "
       "other(void)\n{\n}\nint decl(void);\nvoid Foo::bar() {\n}\nstatic char *name_of(int x) {\n}\n",
       {"function main 3-8", "function puts 4-4", "function decl 12-12", "function name_of 15-16"},
       {"stdio.h", "a.h"}},
      {"x.swift",
       "import UIKit\nactor Bank {\n  func deposit() {\n  }\n}\nextension Bank {\n}\n",
       {"actor Bank 2-5", "function deposit 3-4", "extension Bank 6-7"},
       {"UIKit"}},
      {"open.ts", "class Open {\n  m() {\n\nconst later = async () => 1\n",
       {"class Open 1-4", "function later 4-4"}, {}},
      {"names.ts", "function größe() {}\nclass $Store_1 {}\nfunction (x) {}\n",
       {"function größe 1-1", "class $Store_1 2-2"}, {}},
      {"a.cpp", "int ünïcode(int a) {\n}\nint 9bad(int a) {\n}\n", {"function ünïcode 1-2"}, {}},
  };
  for (const auto& c : cases) {
    auto f = parse_file(c.path, c.text);
    EXPECT_EQ(symbols_of(f), c.symbols) << c.path;
    EXPECT_EQ(f.imports, c.imports) << c.path;
  }
}

TEST(SourceScanner, Signatures) {
  auto f = parse_file("a.rs", "  pub fn new() -> Self {{  \n}\n");
  ASSERT_EQ(f.symbols.size(), 1u);
  EXPECT_EQ(f.symbols[0].signature, "pub fn new() -> Self");
  auto g = parse_file("a.ts", "const handler = async (req) => {\n}\n");
  EXPECT_EQ(g.symbols[0].signature, "const handler = async (req) =>");
}

TEST(SourceScanner, HtmlAndCssReferences) {
  const ScanCase cases[] = {
      {"i.html", "<img src='a.png' srcset='b.png 2x'>\n<a href=\"/x?y#z\">\n<div data-src=\"\">\n",
       {}, {"a.png", "b.png 2x", "/x?y#z"}},
      {"s.css", "background: url(img/a.png);\n.b { background: url( 'b.png' ) }\n@import url('a.css');\n",
       {}, {"img/a.png", "b.png", "a.css", "a.css"}},
      {"t.less", "x: url(  );\n", {}, {}},
      // A bare value ends at white space, ')' or ';'; the next match is looked for after the value.
      {"u.css", "a: url(a.png), url(\"b.png\") 'c'\nb: url(x y) url(z;w)\nc: url(  'q r'  )\n", {},
       {"a.png", "b.png", "x", "z", "q r"}},
      {"v.html", "<img src=\"src=x\" src='y'><a href=a.html title='t'>\n", {}, {"src=x", "y", "t"}},
  };
  for (const auto& c : cases) {
    auto f = parse_file(c.path, c.text);
    EXPECT_TRUE(f.symbols.empty()) << c.path;
    EXPECT_EQ(f.imports, c.imports) << c.path;
  }
}

TEST(SourceScanner, MarkdownSections) {
  auto f = parse_file("doc.md", "# Title\na\n###\nb\n## Part\nc\n```\n# in fence\n```\n");
  EXPECT_EQ(symbols_of(f), (std::vector<std::string>{"section Title 1-4", "section Part 5-7", "section in fence 8-9"}));
  EXPECT_EQ(f.symbols[1].signature, "## Part");
  EXPECT_TRUE(parse_file("plain.md", "no heading\n").symbols.empty());
}

TEST(SourceScanner, LongUnbalancedFileKeepsExtentsExact) {
  // An unclosed brace early carries every later declaration to the last line; many declarations
  // after it exercise the long-scan path.
  std::string text = "function open() {\n";
  for (int i = 0; i < 6000; ++i) text += "function f" + std::to_string(i) + "() {\n  x();\n}\n";
  auto f = parse_file("big.js", text);
  ASSERT_EQ(f.symbols.size(), 6001u);
  EXPECT_EQ(f.symbols[0].end_line, 18001u);
  EXPECT_EQ(f.symbols[1].start_line, 2u);
  EXPECT_EQ(f.symbols[1].end_line, 4u);
  EXPECT_EQ(f.symbols[6000].end_line, 18001u);
}

// Lines built to make a per-match rescan of the rest of the line cost the square of their length
// (or copy it per match): the scanner reads each byte a bounded number of times, keeps at most
// kMaxImportsPerFile specs of at most kMaxImportBytes each, and never returns more text than it
// was given.
TEST(SourceScanner, HostileLinesCostTheirLengthOnly) {
  auto repeat = [](std::string_view piece, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
  };
  const size_t size = 64 << 10;
  const struct {
    const char* path;
    std::string text;
    size_t imports;
  } cases[] = {
      {"a.css", repeat("url(", size), 0},  // one bare value, longer than an import may be
      {"b.css", repeat("url(a", size) + ")", 0},
      {"c.css", repeat("url('", size), 6554},  // "url(" between each pair of quotes
      {"d.css", repeat("@import '", size), 3641},
      {"e.html", repeat("src=", size) + "'x'", 1},
      {"f.html", repeat("src='", size), 6554},
      {"g.html", repeat("href=\"", size) + "\n" + repeat("src=\"", size), kMaxImportsPerFile},
      {"h.css", "url(" + repeat("a", 2 * kMaxImportBytes) + ") url(b)", 1},
      {"i.ts", repeat("import x from 'y'\n", 20 * kMaxImportsPerFile), kMaxImportsPerFile},
      {"j.rs", "use " + repeat("a", kMaxImportBytes + 1) + ";\nuse b;\n", 1},
  };
  for (const auto& c : cases) {
    auto f = parse_file(c.path, c.text);
    size_t bytes = 0, longest = 0;
    for (const auto& spec : f.imports) {
      longest = std::max(longest, spec.size());
      bytes += spec.size();
    }
    EXPECT_EQ(f.imports.size(), c.imports) << c.path;
    EXPECT_LE(longest, kMaxImportBytes) << c.path;
    EXPECT_LE(bytes, c.text.size()) << c.path;
  }
}
