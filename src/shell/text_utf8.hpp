#pragma once
// UTF-8 text shared by the subsystems: code points, the White_Space property (ICU), trims, and
// bytes read as text with invalid sequences replaced.
#include <string>
#include <string_view>

namespace brivane {

// Decodes the code point at `i` and moves `i` past it; an invalid sequence gives U+FFFD for one byte.
char32_t decode_utf8(std::string_view text, size_t& i);

// The White_Space property.
bool is_white_space(char32_t c);

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
inline std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// The length of the incomplete character at the end of `bytes` (0 to 3), to carry to the next read
// of a stream.
std::size_t incomplete_utf8_tail(std::string_view bytes);

// The bytes as text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Unicode lower case (ICU's root locale), so that "É" and "é" compare equal.
std::string lower_unicode(std::string_view text);

}  // namespace brivane
