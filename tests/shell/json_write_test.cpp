// The program's JSON writer gives the bytes nlohmann's dump gave (invalid UTF-8 replaced), which
// stored files, events and answers were written with before.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "shell/json_describe.hpp"

namespace brivane {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Runs one value through the writer and through dump at each indent and wants equal bytes. For
// dump, -1 means one compact line and 0 means line breaks without leading spaces. J is a parameter
// so that both the key-sorting and the order-keeping JSON types go through the same check.
template <class J>
void expect_as_library(const J& value) {
  for (int indent : {-1, 0, 2, 4}) {
    auto expected = value.dump(indent, ' ', false, J::error_handler_t::replace);
    // The text already in the buffer shows that the writer appends: one that cleared or assigned
    // its output would lose "kept " and fail each comparison.
    std::string out = "kept ";
    write_json_text(out, value, indent);
    EXPECT_EQ(out, "kept " + expected) << "indent " << indent;
  }
}

TEST(JsonWrite, StringsAsTheLibraryWritesThem) {
  std::string controls;
  // Built byte by byte because the first of the 32 control characters is NUL, which would end a
  // plain literal.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::string cases[] = {
      "",
      "plain text / with slash",
      "quote \" backslash \\ DEL \x7f",
      controls,
      "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBD",  // 2, 3, 4 bytes, U+10FFFF
      "\x80 lone continuation",
      "\xC0\x80 \xC1\xBF overlong two",
      "\xE0\x80\x80 \xE0\x9F\xBF overlong three",
      "\xED\xA0\x80 \xED\xBF\xBF surrogates",
      "\xF0\x80\x80\x80 \xF4\x90\x80\x80 \xF5\x80\x80\x80 \xFF\xFE beyond",
      "cut \xE2\x82",
      "cut \xF0\x9F\x98",
      "\xE2\x82" "A cut before ASCII",
      "\xF0\x9F" "\xC3\xA9 cut before a sequence",
      "\xC3",
      "\"\xE2\x80\xAE\\\n",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    expect_as_library(Json(text));
    // The same text as a member name, since names need the same escapes and replacements as
    // values.
    expect_as_library(Json{{text, text}});
    std::string alone = "kept ";
    write_json_string(alone, text);
    EXPECT_EQ(alone, "kept " + Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
  }

  // Random bytes, weighted toward the ones that matter.
  std::mt19937 random(7);
  // Lead bytes together with continuation bytes at the edges of the ranges: 0x9f and 0xa0 part
  // valid from invalid after 0xe0 and 0xed, 0x8f and 0x90 after 0xf0 and 0xf4.
  const unsigned char alphabet[] = {'a', '"', '\\', '\n', 0x01, 0x7f, 0x80, 0x9f, 0xbf, 0xc2, 0xdf,
                                    0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff, 0xa0, 0x90, 0x8f};
  // The fixed seed and the plain remainder give the same 2000 strings, of 0 to 11 bytes, on each
  // run, so a failure can be repeated.
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 12, '\0');
    for (auto& c : text) c = static_cast<char>(alphabet[random() % sizeof alphabet]);
    SCOPED_TRACE(testing::PrintToString(text));
    expect_as_library(Json(text));
  }
}

TEST(JsonWrite, ValuesAsTheLibraryWritesThem) {
  auto value = Json::parse(R"({
    "z": [1, -2, 3.5, 1e300, -0.0, 1.0, 0.1, true, false, null, "s"],
    "a": {"empty object": {}, "empty list": [], "nested": [[{}], [[]], {"k": {"l": [0]}}]},
    "m": 18446744073709551615, "n": -9223372036854775808
  })");
  expect_as_library(value);
  // JSON has no NaN; the library writes null for it.
  expect_as_library(Json(std::numeric_limits<double>::quiet_NaN()));
  expect_as_library(Json::array());
  expect_as_library(Json("top"));

  // Names stay in insertion order here, "title" before "id" and "b" before "a", so a writer that
  // sorted them would fail.
  OrderedJson ordered;
  ordered["title"] = "t";
  ordered["id"] = 1;
  ordered["list"] = OrderedJson::array({OrderedJson{{"b", 2}, {"a", 1}}});
  expect_as_library(ordered);
}

}  // namespace
}  // namespace brivane
