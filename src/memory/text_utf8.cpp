/*
 * Classifies code points and cuts words, padding and letter case out of UTF-8 text. ASCII is
 * answered by plain range checks and only code points from 0x80 up go to ICU. The functions that
 * return a view copy nothing: the result points into the caller's text and must not outlive it.
 */
#include "memory/text_utf8.hpp"

#include <unicode/uchar.h>

namespace brivane::memory {

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Trimming the end first means the scan stops inside the last word: " ab cd " becomes " ab cd",
// word_start moves from 1 to 4, and "cd" is returned.
std::string_view last_word(std::string_view s) {
  s = trim_end(s);
  size_t i = 0, word_start = 0;
  bool in_word = false;
  while (i < s.size()) {
    size_t at = i;
    bool ws = is_white_space(decode_utf8(s, i));
    if (ws) in_word = false;
    else if (!in_word) {
      in_word = true;
      word_start = at;
    }
  }
  return in_word ? s.substr(word_start) : std::string_view();
}

std::string_view first_word(std::string_view s) {
  s = trim_start(s);
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    if (is_white_space(decode_utf8(s, i))) return s.substr(0, at);
  }
  return s;
}

// Compares single bytes, so `c` has to be ASCII; a byte of a longer sequence would cut a character
// apart.
std::string_view strip_trailing(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::string_view strip_leading(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  return s;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace brivane::memory
