// Memory settings: defaults, strict reading of the file and of the command argument, the file's
// text, and the size limit taking effect through the registry's cache.
#include "memory/memory_settings.hpp"
#include "queries_support.hpp"

using namespace brivane;
using namespace brivane::testing;
namespace fs = std::filesystem;

namespace {

// Drives the memory settings commands through a HostProcess of each test's own and compares the
// replies with JSON built from one set of defaults. The first test writes the settings file itself
// and reads it back by command. The second goes the other way: it updates by command, then checks
// the refusals, the reply and the exact text on disk. The third changes the size limit on a
// running host and counts how many files an index run keeps.
const Json kDefaults = {{"enabled", true}, {"automaticIndexing", true}, {"sessionMemory", true}, {"maxFileSizeKb", 1024}};

// The base arrives by value, so update() changes a copy and kDefaults stays intact. Keys in the
// changes win: {"enabled": false} over the defaults flips that one key and leaves the other three.
Json with(Json base, const Json& changes) {
  base.update(changes);
  return base;
}

}  // namespace

TEST(MemorySettings, FileIsReadStrictlyOrNotAtAll) {
  HostProcess host;
  EXPECT_EQ(call_ok(host, "memory_get_settings"), kDefaults);  // no folder, no file
  struct Case {
    std::string text;
    Json expected;
  };
  // A file counts whole or not at all. The rows with a bad maxFileSizeKb also carry "enabled":
  // false, so a reader that kept the good key and dropped the bad one would fail them. An unknown
  // key may repeat, a known one may not, even with equal values. 1e3 is refused although its value
  // is whole, and the largest 64-bit number must come back exactly.
  std::vector<Case> cases = {
      {"{}", kDefaults},
      {R"({"enabled": false, "theme": "dark"})", with(kDefaults, {{"enabled", false}})},
      {"{\"maxFileSizeKb\": 18446744073709551615}\n\n", with(kDefaults, {{"maxFileSizeKb", 18446744073709551615ull}})},
      {R"({"x": 1, "x": [2], "sessionMemory": false, "automaticIndexing": false})",
       with(kDefaults, {{"sessionMemory", false}, {"automaticIndexing", false}})},
      {R"({"enabled": false, "maxFileSizeKb": -1})", kDefaults},
      {R"({"enabled": false, "maxFileSizeKb": 1.5})", kDefaults},
      {R"({"enabled": false, "maxFileSizeKb": "2048"})", kDefaults},
      {R"({"enabled": false, "maxFileSizeKb": 1e3})", kDefaults},
      {R"({"enabled": false, "enabled": false})", kDefaults},
      {R"({"enabled": null})", kDefaults},
      {R"({"enabled": false} x)", kDefaults},
      {R"([false, true, true, 5])", kDefaults},
      {"", kDefaults},
  };
  // Made only now, because the read above has to find the folder absent.
  fs::create_directories(host.app_data());
  for (const auto& c : cases) {
    // The host keeps running while its file changes, so each read must reflect the file as it is
    // now. An answer remembered from the first case would fail the second.
    write_file(host.app_data() / "davevaza-settings.json", c.text);
    EXPECT_EQ(call_ok(host, "memory_get_settings"), c.expected) << c.text;
  }
}

TEST(MemorySettings, UpdateWritesThePrettyFileAndRefusesBadValues) {
  HostProcess host;
  auto file = host.app_data() / "davevaza-settings.json";
  struct Refusal {
    Json settings;
    std::string reason;
  };
  // Each reason is the tail of the full message put together in the loop below. The array holds
  // four values of the right types in the right order and is still refused, since only an object
  // will do.
  std::vector<Refusal> refusals = {
      {{{"enabled", nullptr}}, "invalid type: null, expected a boolean"},
      {{{"sessionMemory", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {{{"maxFileSizeKb", -1}}, "invalid value: integer `-1`, expected u64"},
      {{{"maxFileSizeKb", 1.5}}, "invalid type: floating point `1.5`, expected u64"},
      {{{"maxFileSizeKb", "2048"}}, "invalid type: string \"2048\", expected u64"},
      {true, "invalid type: boolean `true`, expected struct MemorySettings"},
      {Json::array({false, true, true, 5}), "invalid type: sequence, expected struct MemorySettings"},
      {nullptr, "invalid type: null, expected struct MemorySettings"},
  };
  for (const auto& r : refusals) {
    auto reply = host.call("memory_update_settings", {{"settings", r.settings}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), "invalid args `settings` for command `memory_update_settings`: " + r.reason);
  }
  // A repeated key of the four, which the parsed value alone would not show, as the page's text
  // carries it; a repeated unknown key is skipped like any unknown key.
  struct TextRefusal {
    std::string args;
    std::string reason;
  };
  // Sent as raw text, because a Json object keeps one value per key and would lose the repeat
  // before the call. The second row repeats the same value, 64, and is refused all the same; in
  // the third, the repeated "x" comes first but the error names the known key.
  std::vector<TextRefusal> text_refusals = {
      {R"({"settings": {"enabled": false, "enabled": false}})", "duplicate field `enabled`"},
      {R"({"settings": {"theme": 1, "maxFileSizeKb": 64, "sessionMemory": true, "maxFileSizeKb": 64}})",
       "duplicate field `maxFileSizeKb`"},
      {R"({"settings": {"x": 1, "x": 2, "automaticIndexing": true, "automaticIndexing": false}})",
       "duplicate field `automaticIndexing`"},
  };
  for (const auto& r : text_refusals) {
    auto reply = host.call_text("memory_update_settings", r.args);
    EXPECT_FALSE(reply.ok) << r.args;
    EXPECT_EQ(reply.error(), "invalid args `settings` for command `memory_update_settings`: " + r.reason);
  }
  // Has to stay ahead of the first accepted update, which makes this folder.
  EXPECT_FALSE(fs::exists(host.app_data()));  // nothing written
  // The repeated "enabled" sits inside the unknown key "o", so the duplicate check must cover only
  // the top level of the settings. No known key is given there, hence the plain defaults in the
  // reply.
  auto repeated_elsewhere =
      host.call_text("memory_update_settings", R"({"settings": {"x": 1, "x": 2, "o": {"enabled": 1, "enabled": 2}}})");
  EXPECT_TRUE(repeated_elsewhere.ok) << repeated_elsewhere.error();
  EXPECT_EQ(repeated_elsewhere.value, kDefaults);

  // Saved unchanged (no clamping), into a folder made for it, as six lines without a final line feed.
  Json saved = {{"enabled", false}, {"maxFileSizeKb", 5}, {"extra", 1}};
  // Keys left out of the update come back at their defaults, and "extra" shows up neither in the
  // reply nor in the file.
  EXPECT_EQ(call_ok(host, "memory_update_settings", {{"settings", saved}}),
            with(kDefaults, {{"enabled", false}, {"maxFileSizeKb", 5}}));
  std::string text;
  ASSERT_TRUE(read_whole_file(file, text).empty());
  EXPECT_EQ(text,
            "{\n  \"enabled\": false,\n  \"automaticIndexing\": true,\n  \"sessionMemory\": true,\n"
            "  \"maxFileSizeKb\": 5\n}");
  EXPECT_EQ(call_ok(host, "memory_get_settings")["maxFileSizeKb"], 5);
  // Only the settings file is in the folder: the atomic write leaves no temporary behind.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(host.app_data())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);
  // Called directly with a default-built value, which ties the type's own defaults to the ones the
  // commands report.
  EXPECT_EQ(memory::memory_settings_text({}), "{\n  \"enabled\": true,\n  \"automaticIndexing\": true,\n"
                                              "  \"sessionMemory\": true,\n  \"maxFileSizeKb\": 1024\n}");
}

TEST(MemorySettings, ANewSizeLimitAppliesToSpacesResolvedBefore) {
  TempDir dir;
  auto root = dir / "proj";
  write_file(root / "small.ts", "export const tiny = 1\n");
  // Lines of 53 bytes are added until the text passes 102400 bytes, which gives 1933 lines or
  // 102449 bytes. That lies between the 64 KiB and 1024 KiB limits used below, so the limit alone
  // decides whether this file counts.
  std::string big;
  while (big.size() < 100 * 1024) big += "export const filler_line_of_text = 'some value here'\n";
  write_file(root / "big.ts", big);
  HostProcess host;
  index_space(host, "lim", root);
  EXPECT_EQ(call_ok(host, "memory_status", space_args("lim", root))["indexedFiles"], 2);

  struct Case {
    std::uint64_t kb;
    int files;
  };
  // 0 and 64 both mean 64 KiB; 20000 means 10 MiB.
  for (const auto& c : std::vector<Case>{{64, 1}, {20000, 2}, {0, 1}, {1024, 2}}) {
    // The count starts at 2 and must go 1, 2, 1, 2, so every case has to change it. A limit
    // remembered from an earlier index run would fail at the first step, since the same host and
    // space are used throughout.
    call_ok(host, "memory_update_settings", {{"settings", {{"maxFileSizeKb", c.kb}}}});
    index_space(host, "lim", root);
    EXPECT_EQ(call_ok(host, "memory_status", space_args("lim", root))["indexedFiles"], c.files) << c.kb;
  }
}
