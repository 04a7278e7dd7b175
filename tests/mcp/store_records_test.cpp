// The shared store records: strict decoding and the three written forms.
#include <gtest/gtest.h>

#include "mcp/store_records.hpp"

using namespace brivane;
using Json = nlohmann::json;

// Strictness concerns the known fields, their types and their repetition; an unknown key such as
// `extra` is accepted and then dropped.
TEST(StoreRecords, SpacesDecodeStrictly) {
  // The first space omits the optional keys it does not use and the second sets `workdir` to null,
  // so both ways of being absent are covered, along with a whole and a fractional hue.
  auto ok = decode_spaces(R"( [{"id":"a","name":"A","hue":145,"pinned":true,"workdir":"/p","extra":{"x":1}},
                                {"id":"b","name":"B","hue":30.5,"pinned":false,"workdir":null,"defaultUrl":"u"}] )");
  ASSERT_TRUE(ok.ok()) << ok.error;
  ASSERT_EQ(ok.value->size(), 2u);
  EXPECT_EQ((*ok.value)[0].workdir, "/p");
  EXPECT_FALSE((*ok.value)[1].workdir.has_value());
  // The hue 145 comes out as 145.0 because it is held as a floating-point number, and the absent
  // optionals are written as null instead of being left out.
  EXPECT_EQ(value_form((*ok.value)[0]).dump(),
            R"({"defaultUrl":null,"hue":145.0,"iconDataUrl":null,"id":"a","name":"A","pinned":true,"workdir":"/p"})");

  struct Case {
    std::string text;
    std::string error_part;
  };
  // The duplicate `id` has to be caught while the text is being read, since a parsed Json object
  // holds only one value per key. In `[] x` the array itself is complete; the text after it is
  // what makes the input fail.
  std::vector<Case> bad = {
      {R"([{"id":"a","name":"A","hue":1,"pinned":true},{"id":"b","name":"B","hue":1}])", "missing field `pinned`"},
      {R"([{"id":"a","id":"b","name":"A","hue":1,"pinned":true}])", "duplicate field `id`"},
      {R"([{"id":"a","name":"A","hue":"1","pinned":true}])", "invalid type: string \"1\""},
      {R"([{"id":"a","name":"A","hue":1,"pinned":1}])", "expected a boolean"},
      {R"([{"id":"a","name":"A","hue":1,"pinned":true,"workdir":5}])", "expected a string"},
      {R"([] x)", "parse error"},
      {R"({"id":"a"})", "expected a sequence"},
  };
  for (const auto& c : bad) {
    auto r = decode_spaces(c.text);
    EXPECT_FALSE(r.ok()) << c.text;
    // Only a part of the message is searched for, which leaves room for the position that the
    // message also carries.
    EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.text << " -> " << r.error;
  }
  // The message says where the problem is.
  EXPECT_NE(decode_spaces(bad[0].text).error.find("[1]"), std::string::npos);
}

TEST(StoreRecords, PaneTreesAndTheirForms) {
  // `type` stands last in the split, so the decoder cannot rely on seeing it before the other
  // fields. The direction "q" and the ratio 2 pass: neither is checked against a set or range
  // here.
  auto tree = decode_pane(R"({"ratio":2,"second":{"id":"t2","type":"terminal","title":"x"},"direction":"q",
                               "first":{"type":"terminal","id":"t1"},"id":"s","type":"split"})");
  ASSERT_TRUE(tree.ok()) << tree.error;
  // The store form writes keys in a fixed order with `type` first, whatever the input order, and
  // the unknown `title` is gone.
  EXPECT_EQ(store_form(*tree.value),
            R"({"type":"split","id":"s","direction":"q","ratio":2.0,"first":{"type":"terminal","id":"t1"},)"
            R"("second":{"type":"terminal","id":"t2"}})");
  // The value form holds the same data as a Json object, hence the alphabetical keys.
  EXPECT_EQ(value_form(*tree.value).dump(),
            R"({"direction":"q","first":{"id":"t1","type":"terminal"},"id":"s","ratio":2.0,)"
            R"("second":{"id":"t2","type":"terminal"},"type":"split"})");
  // If the copy shared its children with the original, renaming the copy's first child would show
  // up in the tree as well.
  Pane copy = *tree.value;  // deep copy
  copy.first().id = "changed";
  EXPECT_EQ(tree.value->first().id, "t1");

  // In turn: a split without a ratio, a type in the wrong case, no type at all, and a nested pane
  // without an id, which fails the whole tree.
  for (std::string bad : {R"({"type":"split","id":"s","direction":"h","first":{"type":"terminal","id":"a"},
                              "second":{"type":"terminal","id":"b"}})",
                          R"({"type":"Terminal","id":"a"})", R"({"id":"a"})",
                          R"({"type":"split","id":"s","direction":"h","ratio":0.5,"first":{"type":"terminal","id":"a"},
                              "second":{"type":"terminal"}})"})
    EXPECT_FALSE(decode_pane(bad).ok()) << bad;
  EXPECT_NE(decode_pane(R"({"type":"Terminal","id":"a"})").error.find("unknown variant `Terminal`"), std::string::npos);
}

// `cwd` is absent from both written forms, so a decode followed by a write does not preserve
// unknown keys.
TEST(StoreRecords, LaunchersDropUnknownKeys) {
  auto apps = decode_launchers(R"([{"id":"app-1","name":"dev","command":"npm run dev","cwd":"/x"}])");
  ASSERT_TRUE(apps.ok()) << apps.error;
  EXPECT_EQ(store_form(*apps.value), R"([{"id":"app-1","name":"dev","command":"npm run dev"}])");
  EXPECT_EQ(value_form(*apps.value).dump(), R"([{"command":"npm run dev","id":"app-1","name":"dev"}])");
  EXPECT_FALSE(decode_launchers(R"([{"id":"a","name":"n"}])").ok());
}

TEST(StoreRecords, BoardsDecodeAndWriteInDeclaredOrder) {
  // Keys are given out of order at every level, so the output below shows the order of the writer,
  // not that of the input.
  auto board = decode_board(R"({"columns":[{"tasks":[{"description":"","title":"T","priority":"high","id":"t",
                                  "extra":1}],"title":"Todo","id":"c"}],"version":2})");
  ASSERT_TRUE(board.ok()) << board.error;
  // The text is compared exactly, including the two-space indent and `priority` standing between
  // `id` and `title`.
  EXPECT_EQ(board_form(*board.value), R"({
  "version": 2,
  "columns": [
    {
      "id": "c",
      "title": "Todo",
      "tasks": [
        {
          "id": "t",
          "priority": "high",
          "title": "T",
          "description": ""
        }
      ]
    }
  ]
})");
  // A default board has version 1, and its empty column list stays on one line.
  EXPECT_EQ(board_form(KanbanBoard{}), "{\n  \"version\": 1,\n  \"columns\": []\n}");
  // The versions 256 and -1 lie just outside the range of an unsigned byte, and 1.5 is not whole.
  // The last row lacks `description`, which may be empty, as above, but not missing.
  for (std::string bad : {R"({"version":256,"columns":[]})", R"({"version":-1,"columns":[]})",
                          R"({"version":1.5,"columns":[]})", R"({"version":1})",
                          R"({"version":1,"columns":[{"id":"c","title":"t","tasks":[{"id":"t","priority":"urgent",
                              "title":"x","description":""}]}]})",
                          R"({"version":1,"columns":[{"id":"c","title":"t","tasks":[{"id":"t","priority":"low",
                              "title":"x"}]}]})"})
    EXPECT_FALSE(decode_board(bad).ok()) << bad;
}
