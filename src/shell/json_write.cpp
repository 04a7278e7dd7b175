// The JSON text the program sends out, written in one pass over the value: strings are copied in
// runs between the bytes that need an escape, instead of byte by byte through a decoder. The bytes
// are those of nlohmann's dump with error_handler_t::replace and no ASCII escaping, which the
// program wrote before and the tests compare against.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "shell/json_describe.hpp"

namespace brivane {

namespace {

// What a byte of a string asks for: copied, escaped, or read as the start of a UTF-8 sequence.
enum : unsigned char { kCopy = 0, kEscape = 1, kMultiByte = 2 };

constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = kEscape;
  table['"'] = kEscape;
  table['\\'] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) table[c] = kMultiByte;
  return table;
}();

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The UTF-8 sequence that starts at p: its length when well formed; otherwise, as a negative
// number, how many bytes one U+FFFD stands for (the lead byte and the continuation bytes that fit
// it; the first byte that does not fit is read again as the start of what follows).
int utf8_sequence(const unsigned char* p, std::size_t available) {
  unsigned char lead = p[0];
  int length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < length; ++k) {
    if (static_cast<std::size_t>(k) >= available) return -k;
    unsigned char byte = p[k];
    bool fits = k == 1 ? byte >= low && byte <= high : byte >= 0x80 && byte <= 0xBF;
    if (!fits) return -k;
  }
  return length;
}

struct Counter {
  std::size_t size = 0;
  void put(char) { ++size; }
  void put(const char*, std::size_t n) { size += n; }
};

// Writes into room already made for the text (measured by a Counter first).
struct Filler {
  char* at;
  void put(char c) { *at++ = c; }
  void put(const char* p, std::size_t n) {
    std::memcpy(at, p, n);
    at += n;
  }
};

template <class Out>
void put_escape(Out& out, unsigned char c) {
  switch (c) {
    case '"': return out.put("\\\"", 2);
    case '\\': return out.put("\\\\", 2);
    case '\b': return out.put("\\b", 2);
    case '\f': return out.put("\\f", 2);
    case '\n': return out.put("\\n", 2);
    case '\r': return out.put("\\r", 2);
    case '\t': return out.put("\\t", 2);
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      return out.put(buf, 6);
    }
  }
}

// The index of the first byte at or after i that is not copied as it is (see kByteClass), or n.
std::size_t next_special(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: a signed compare with 0x20 also catches every byte from 0x80 on.
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_or_si128(_mm_cmplt_epi8(v, space),
                               _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && kByteClass[p[i]] == kCopy) ++i;
  return i;
}

template <class Out>
void put_string(Out& out, std::string_view text) {
  out.put('"');
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size(), run = 0, i = 0;
  auto flush = [&] {
    if (i > run) out.put(text.data() + run, i - run);
  };
  while ((i = next_special(p, i, n)) < n) {
    if (kByteClass[p[i]] == kMultiByte) {
      int length = utf8_sequence(p + i, n - i);
      if (length > 0) {
        i += static_cast<std::size_t>(length);
        continue;
      }
      flush();
      out.put(kReplacement, 3);
      i += static_cast<std::size_t>(-length);
      run = i;
      continue;
    }
    flush();
    put_escape(out, p[i]);
    run = ++i;
  }
  flush();
  out.put('"');
}

template <class Out>
void put_spaces(Out& out, std::size_t count) {
  static constexpr char kSpaces[] = "                                                                ";
  while (count > 0) {
    auto n = std::min(count, sizeof kSpaces - 1);
    out.put(kSpaces, n);
    count -= n;
  }
}

template <class Out, class Number>
void put_number(Out& out, Number value) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.put(buf, static_cast<std::size_t>(end - buf));
}

// Floating point numbers in nlohmann's own shortest form (and binary values, which the program
// never sends, as it writes them on their own).
template <class Out, class J>
void put_by_library(Out& out, const J& value, int indent) {
  auto text = value.dump(indent, ' ', false, J::error_handler_t::replace);
  out.put(text.data(), text.size());
}

template <class Out, class J>
void put_value(Out& out, const J& value, int indent, std::size_t level) {
  using T = typename J::value_t;
  bool pretty = indent >= 0;
  auto step = static_cast<std::size_t>(pretty ? indent : 0);
  switch (value.type()) {
    case T::object: {
      if (value.empty()) return out.put("{}", 2);
      out.put(pretty ? "{\n" : "{", pretty ? 2 : 1);
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.put(pretty ? ",\n" : ",", pretty ? 2 : 1);
        first = false;
        if (pretty) put_spaces(out, level + step);
        put_string(out, it.key());
        out.put(pretty ? ": " : ":", pretty ? 2 : 1);
        put_value(out, it.value(), indent, level + step);
      }
      if (pretty) {
        out.put('\n');
        put_spaces(out, level);
      }
      return out.put('}');
    }
    case T::array: {
      if (value.empty()) return out.put("[]", 2);
      out.put(pretty ? "[\n" : "[", pretty ? 2 : 1);
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.put(pretty ? ",\n" : ",", pretty ? 2 : 1);
        first = false;
        if (pretty) put_spaces(out, level + step);
        put_value(out, element, indent, level + step);
      }
      if (pretty) {
        out.put('\n');
        put_spaces(out, level);
      }
      return out.put(']');
    }
    case T::string: return put_string(out, value.template get_ref<const std::string&>());
    case T::boolean: return value.template get<bool>() ? out.put("true", 4) : out.put("false", 5);
    case T::null: return out.put("null", 4);
    case T::number_integer: return put_number(out, value.template get<std::int64_t>());
    case T::number_unsigned: return put_number(out, value.template get<std::uint64_t>());
    default: return put_by_library(out, value, indent);
  }
}

template <class J>
std::size_t measure(const J& value, int indent) {
  Counter counter;
  put_value(counter, value, indent, 0);
  return counter.size;
}

template <class J>
void append(std::string& out, const J& value, int indent, std::size_t then) {
  auto start = out.size();
  auto size = measure(value, indent);
  out.reserve(start + size + then);
  out.resize(start + size);
  Filler filler{out.data() + start};
  put_value(filler, value, indent, 0);
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  Counter counter;
  put_string(counter, text);
  auto start = out.size();
  out.resize(start + counter.size);
  Filler filler{out.data() + start};
  put_string(filler, text);
}

void write_json_text(std::string& out, const nlohmann::json& value, int indent, std::size_t then) {
  append(out, value, indent, then);
}
void write_json_text(std::string& out, const nlohmann::ordered_json& value, int indent, std::size_t then) {
  append(out, value, indent, then);
}

}  // namespace brivane
