#pragma once
// Small Unicode helpers over UTF-8 text: code points, white space, letters and numbers (ICU), trims.
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/text_utf8.hpp"

namespace brivane::memory {

// Shared with the other subsystems (shell/text_utf8.hpp).
using brivane::decode_utf8;
using brivane::is_white_space;
using brivane::lossy_utf8;
using brivane::trim;
using brivane::trim_end;
using brivane::trim_start;

// Alphabetic or a number (Nd, Nl, No).
bool is_alphanumeric(char32_t c);
// The Alphabetic property.
bool is_alphabetic(char32_t c);

// The last run of non-white-space characters, empty when there is none.
std::string_view last_word(std::string_view text);
// The first run of non-white-space characters, empty when there is none.
std::string_view first_word(std::string_view text);

// Removes every `c` from the end (or the start) of the text.
std::string_view strip_trailing(std::string_view text, char c);
std::string_view strip_leading(std::string_view text, char c);

// ASCII letters lower-cased (upper-cased); every other byte as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace brivane::memory
