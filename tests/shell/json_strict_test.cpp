// Repeated keys in JSON text: refused everywhere, or only where a caller's filter says.
#include "shell/json_strict.hpp"

#include <gtest/gtest.h>

namespace brivane {
namespace {

TEST(JsonStrict, RefusesAKeyRepeatedInAnyObject) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", ""},
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"([{"a":1},{"a":2}])", ""},
      {R"({"x":{"a":1,"a":2}})", "duplicate field `a`"},
      {R"({"x":[{"k":1,"k":2}]})", "duplicate field `k`"},
      {R"({"x":{"a":1},"y":{"a":1}})", ""},
      // The first repeat in text order is the one named.
      {R"({"x":{"a":1,"a":2},"x":3})", "duplicate field `a`"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_strict_json(c.text);
    EXPECT_EQ(parsed.error, c.error) << c.text;
    EXPECT_EQ(parsed.ok(), std::string(c.error).empty()) << c.text;
  }
  EXPECT_FALSE(parse_strict_json("{\"a\":").ok());
  EXPECT_NE(parse_strict_json("{\"a\":").error.find("parse error"), std::string::npos);
}

TEST(JsonStrict, FilterPicksRepeatsByPathAndForgetsThoseInAReplacedValue) {
  auto under_config = [](const std::vector<std::string>& path, const std::string&) {
    return path.size() == 1 && path[0] == "config";
  };
  struct Case {
    const char* text;
    std::optional<std::string> repeated;
  };
  const Case cases[] = {
      {R"({"config":{"a":1,"a":2}})", "a"},
      {R"({"other":{"a":1,"a":2}})", std::nullopt},
      {R"({"config":1,"config":2})", std::nullopt},
      // The parser keeps the last "config": a repeat inside the first one no longer matters.
      {R"({"config":{"a":1,"a":2},"config":{"a":1}})", std::nullopt},
      {R"({"config":{"a":1},"config":{"b":1,"b":2}})", "b"},
      {R"({"config":[{"a":1,"a":2}]})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_watching_repeats(c.text, under_config);
    ASSERT_TRUE(parsed.value) << c.text;
    EXPECT_EQ(parsed.repeated, c.repeated) << c.text;
  }
}

}  // namespace
}  // namespace brivane
