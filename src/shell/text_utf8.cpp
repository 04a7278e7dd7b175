/*
 * Decodes, trims, repairs and lower-cases UTF-8 held in byte strings. decode_utf8 is the shared
 * base of the trims and lossy_utf8: it needs i inside the text and moves it on by at least one
 * byte, whatever it finds, so loops built on it come to an end. The trims return views into the
 * caller's text, which must outlive them.
 */
#include "shell/text_utf8.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "shell/app_data.hpp"

namespace brivane {

char32_t decode_utf8(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t len;
  char32_t cp;
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
  else { ++i; return 0xFFFD; }
  // A character cut off by the end of the text is invalid too, and this test keeps the loop below
  // from reading past the end.
  if (i + len > s.size()) { ++i; return 0xFFFD; }
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the Unicode range: C0 AF would give 0x2F,
  // which is below 0x80 and so must not be written in two bytes.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    if (!is_white_space(decode_utf8(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    // Step back over continuation bytes to the start of the last character (at most 3).
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // Decoding forward from start must land exactly on end. For E3 80 80 (U+3000), start is end -
    // 3 and i reaches end, so the character is trimmed.
    size_t i = start;
    char32_t c = decode_utf8(s, i);
    if (i != end) {  // not one whole character: treat the last byte alone (never white space)
      break;
    }
    if (!is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

size_t incomplete_utf8_tail(std::string_view bytes) {
  size_t n = bytes.size();
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    // The lead byte tells the full length. With E2 82 at the end, 82 is skipped, E2 is met at back
    // = 2 and needs 3, so 2 is returned; with E2 82 AC it is met at back = 3 and the result is 0.
    // Bytes that cannot lead a character need 1 and are never carried over.
    size_t need = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

std::string lossy_utf8(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) {
    size_t at = i;
    char32_t c = decode_utf8(bytes, i);
    // A U+FFFD already in the input spans three bytes, while an invalid sequence moves i by one. A
    // cut-off E2 82 therefore becomes two replacement characters.
    if (c == 0xFFFD && !(i - at == 3 && bytes.compare(at, 3, "\xEF\xBF\xBD") == 0)) out += "\xEF\xBF\xBD";
    else out.append(bytes.substr(at, i - at));
  }
  return out;
}

std::string lower_unicode(std::string_view text) {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  return lower;
}

}  // namespace brivane
