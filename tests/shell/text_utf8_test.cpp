// UTF-8 checking on text that puts each fault at every offset of the eight-byte ASCII runs.
#include <gtest/gtest.h>

#include <string>

#include "shell/app_data.hpp"
#include "shell/text_utf8.hpp"

namespace brivane {
namespace {

TEST(ValidUtf8, FaultsAndCharactersAtEveryOffsetOfAnAsciiRun) {
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"two-byte", "\xC3\xA9", true},
      {"three-byte", "\xE2\x82\xAC", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"NUL", std::string(1, '\0'), true},
      {"lone continuation", "\x80", false},
      {"overlong", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut short", "\xE2\x82", false},
      {"invalid lead", "\xFF", false},
  };
  for (const auto& c : cases)
    for (size_t before = 0; before <= 17; ++before)
      for (size_t after : {0, 1, 7, 8, 9}) {
        std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'b');
        EXPECT_EQ(valid_utf8(text), c.valid) << c.what << ", " << before << " bytes before, " << after << " after";
        EXPECT_EQ(valid_utf8(lossy_utf8(text)), true) << c.what;
      }
  EXPECT_TRUE(valid_utf8(""));
  EXPECT_TRUE(valid_utf8(std::string(4096, 'y')));
}

}  // namespace
}  // namespace brivane
