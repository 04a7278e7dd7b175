#pragma once
// The languages the source scanner knows, told by a file's name.
#include <string_view>

namespace brivane::memory {

enum class SourceLanguage {
  TypeScript, Tsx, JavaScript, Rust, Python, Go, Java, CSharp, C, Cpp, Swift, Html, Css, Markdown, Config, Text
};

// How the scanner reads a language: declarations and imports, references, headings, or nothing.
enum class LanguageClass { Code, References, Sections, None };

// The language of a file name (its last path component; lower-cased extension, else the whole
// name "makefile", "justfile" or "dockerfile" for config, else text).
SourceLanguage detect_language(std::string_view file_name);

// The name stored for the file: "typescript", "tsx", ..., "config", "text".
std::string_view language_name(SourceLanguage language);

LanguageClass language_class(SourceLanguage language);

}  // namespace brivane::memory
