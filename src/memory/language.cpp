/*
 * Tells a language from a file name through a table of extensions, then gives that language's
 * stored name and its reading class through two switches. The functions share no state and depend
 * on the enum alone, so a new language needs its enumerator, its table rows and a case in
 * `language_name`, and one in `language_class` unless it is read as code.
 */
#include "memory/language.hpp"

#include <string>

#include "memory/text_utf8.hpp"

namespace brivane::memory {

namespace {

struct ExtensionRow {
  std::string_view extension;
  SourceLanguage language;
};

// Extensions stand without their dot and in lower case, because they are compared with a
// lower-cased name. The scan takes the first equal row. "h" is C, so the headers of a C++ project
// count as C unless they are named "hh", "hpp" or "hxx".
constexpr ExtensionRow kExtensions[] = {
    {"ts", SourceLanguage::TypeScript},  {"mts", SourceLanguage::TypeScript}, {"cts", SourceLanguage::TypeScript},
    {"tsx", SourceLanguage::Tsx},        {"js", SourceLanguage::JavaScript},  {"mjs", SourceLanguage::JavaScript},
    {"cjs", SourceLanguage::JavaScript}, {"jsx", SourceLanguage::JavaScript}, {"rs", SourceLanguage::Rust},
    {"py", SourceLanguage::Python},      {"pyi", SourceLanguage::Python},     {"go", SourceLanguage::Go},
    {"java", SourceLanguage::Java},      {"cs", SourceLanguage::CSharp},      {"c", SourceLanguage::C},
    {"h", SourceLanguage::C},            {"cc", SourceLanguage::Cpp},         {"cpp", SourceLanguage::Cpp},
    {"cxx", SourceLanguage::Cpp},        {"hh", SourceLanguage::Cpp},         {"hpp", SourceLanguage::Cpp},
    {"hxx", SourceLanguage::Cpp},        {"swift", SourceLanguage::Swift},    {"htm", SourceLanguage::Html},
    {"html", SourceLanguage::Html},      {"css", SourceLanguage::Css},        {"scss", SourceLanguage::Css},
    {"sass", SourceLanguage::Css},       {"less", SourceLanguage::Css},       {"md", SourceLanguage::Markdown},
    {"mdx", SourceLanguage::Markdown},   {"markdown", SourceLanguage::Markdown}, {"json", SourceLanguage::Config},
    {"jsonc", SourceLanguage::Config},   {"yaml", SourceLanguage::Config},    {"yml", SourceLanguage::Config},
    {"toml", SourceLanguage::Config},    {"ini", SourceLanguage::Config},     {"xml", SourceLanguage::Config},
    {"conf", SourceLanguage::Config},
};

}  // namespace

SourceLanguage detect_language(std::string_view file_name) {
  std::string name = ascii_lower(file_name);
  auto dot = name.rfind('.');
  // Only the last dot counts: "App.test.TS" gives "ts" and so TypeScript. A leading dot starts no
  // extension, so ".json" ends as text, and "notes." has an empty extension that equals no row.
  if (dot != std::string::npos && dot != 0) {
    std::string_view ext = std::string_view(name).substr(dot + 1);
    for (const auto& row : kExtensions)
      if (row.extension == ext) return row.language;
  }
  // Reached also when the extension is unknown, but the whole name must be equal: "Dockerfile" is
  // config, "Dockerfile.dev" is text.
  if (name == "makefile" || name == "justfile" || name == "dockerfile") return SourceLanguage::Config;
  return SourceLanguage::Text;
}

std::string_view language_name(SourceLanguage language) {
  // Without a default case a compiler can warn about an enumerator left out; the return after the
  // switch covers values outside the enum.
  switch (language) {
    case SourceLanguage::TypeScript: return "typescript";
    case SourceLanguage::Tsx: return "tsx";
    case SourceLanguage::JavaScript: return "javascript";
    case SourceLanguage::Rust: return "rust";
    case SourceLanguage::Python: return "python";
    case SourceLanguage::Go: return "go";
    case SourceLanguage::Java: return "java";
    case SourceLanguage::CSharp: return "csharp";
    case SourceLanguage::C: return "c";
    case SourceLanguage::Cpp: return "cpp";
    case SourceLanguage::Swift: return "swift";
    case SourceLanguage::Html: return "html";
    case SourceLanguage::Css: return "css";
    case SourceLanguage::Markdown: return "markdown";
    case SourceLanguage::Config: return "config";
    case SourceLanguage::Text: return "text";
  }
  return "text";
}

LanguageClass language_class(SourceLanguage language) {
  switch (language) {
    case SourceLanguage::Html:
    case SourceLanguage::Css: return LanguageClass::References;
    case SourceLanguage::Markdown: return LanguageClass::Sections;
    case SourceLanguage::Config:
    case SourceLanguage::Text: return LanguageClass::None;
    // An enumerator added without a case here is read as code.
    default: return LanguageClass::Code;
  }
}

}  // namespace brivane::memory
