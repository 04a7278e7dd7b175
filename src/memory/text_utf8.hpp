#pragma once
// Small Unicode helpers over UTF-8 text: code points, white space, letters and numbers (ICU), trims.
#include <cstdint>
#include <string>
#include <string_view>

namespace brivane::memory {

// Decodes the code point at `i` and moves `i` past it; an invalid sequence gives U+FFFD for one byte.
char32_t decode_utf8(std::string_view text, size_t& i);

// The White_Space property.
bool is_white_space(char32_t c);
// Alphabetic or a number (Nd, Nl, No).
bool is_alphanumeric(char32_t c);
// The Alphabetic property.
bool is_alphabetic(char32_t c);

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
inline std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// The last run of non-white-space characters, empty when there is none.
std::string_view last_word(std::string_view text);
// The first run of non-white-space characters, empty when there is none.
std::string_view first_word(std::string_view text);

// Removes every `c` from the end (or the start) of the text.
std::string_view strip_trailing(std::string_view text, char c);
std::string_view strip_leading(std::string_view text, char c);

// The bytes as text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// ASCII letters lower-cased (upper-cased); every other byte as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace brivane::memory
