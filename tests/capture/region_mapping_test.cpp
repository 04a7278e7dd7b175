// Region capture's pure steps: the selection's mapping, the overlay windows, the selection's
// reader and the pixel swap.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture/region_capture.hpp"

namespace brivane {
namespace {

// The selection is in canvas units relative to one monitor, while the expected rectangle is in
// pixels of the whole virtual screen. The text names the failing row.
struct MappingCase {
  const char* what;
  RegionSelection selection;
  std::int32_t screen_width, screen_height;
  CaptureRect expected;
};

// Positions map as offset + x * monitor / canvas: the first row gives 1920 + 100 * 3840 / 1920 =
// 2120. The start is then held within the screen and the size cut to what remains, at least 1:
// from 1900, a width of 100 becomes 1920 - 1900 = 20. A negative start moves to 0 without
// shrinking the size, so -500 + 10 still gives width 100. In the halves row each value is 1 * 3 /
// 2 = 1.5, which becomes 2.
TEST(RegionMapping, ScalesAndCutsToTheVirtualScreen) {
  // offsetX, offsetY, monitorWidth, monitorHeight, canvasWidth, canvasHeight, x, y, width, height
  const MappingCase cases[] = {
      {"second monitor at twice the canvas", {1920, 0, 3840, 2160, 1920, 1080, 100, 50, 200, 100}, 5760, 2160,
       {2120, 100, 400, 200}},
      {"first monitor, one to one", {0, 0, 1920, 1080, 1920, 1080, 10, 20, 30, 40}, 5760, 2160, {10, 20, 30, 40}},
      {"zero size becomes one pixel", {0, 0, 1920, 1080, 1920, 1080, 5, 6, 0, 0}, 1920, 1080, {5, 6, 1, 1}},
      {"past the right and bottom edges is cut", {0, 0, 1920, 1080, 1920, 1080, 1900, 1000, 100, 200}, 1920, 1080,
       {1900, 1000, 20, 80}},
      {"starting past the edge keeps the last column and row", {0, 0, 1920, 1080, 1920, 1080, 5000, 1080, 50, 50},
       1920, 1080, {1919, 1079, 1, 1}},
      {"negative left and top become 0", {-500, -20, 1920, 1080, 1920, 1080, 10, 10, 100, 100}, 1920, 1080,
       {0, 0, 100, 100}},
      {"canvas below 1 counts as 1", {0, 0, 100, 100, 0, 0.5, 0, 0, 1, 1}, 1920, 1080, {0, 0, 100, 100}},
      {"halves go away from zero", {0, 0, 3, 3, 2, 2, 1, 1, 1, 1}, 1920, 1080, {2, 2, 2, 2}},
      {"huge numbers are clamped, not cast", {1e300, 1e300, 1e300, 1e300, 1, 1, 1e300, -1e300, 1e300, 1e300}, 1920,
       1080, {1919, 0, 1, 1080}},
      {"huge negative sizes give one pixel", {0, 0, 1920, 1080, 1920, 1080, -1e300, 0, -1e300, -1e300}, 1920, 1080,
       {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    CaptureRect r = map_selection(c.selection, c.screen_width, c.screen_height);
    EXPECT_EQ(r.left, c.expected.left) << c.what;
    EXPECT_EQ(r.top, c.expected.top) << c.what;
    EXPECT_EQ(r.width, c.expected.width) << c.what;
    EXPECT_EQ(r.height, c.expected.height) << c.what;
  }
}

TEST(RegionMapping, OverlayWindowsPerMonitor) {
  // The leftmost edge is -1920 and the topmost is -200, set by different monitors. The primary one
  // stands second on purpose: labels follow the list order, not the primary flag.
  std::vector<Monitor> monitors = {{-1920, 0, 1920, 1080, 1, false}, {0, 0, 3840, 2160, 2, true},
                                   {3840, -200, 800, 600, 1, false}};
  auto windows = overlay_windows(monitors);
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].label, "screenshot-overlay");
  // Offsets count from the virtual screen's top left corner, so they are not negative here: x is
  // -1920 - (-1920) = 0 and y is 0 - (-200) = 200.
  EXPECT_EQ(windows[0].url, "/?overlay=screenshot&offsetX=0&offsetY=200&monitorWidth=1920&monitorHeight=1080");
  EXPECT_EQ(windows[0].title, "Screenshot");
  EXPECT_DOUBLE_EQ(windows[0].logical_x, -1920);
  EXPECT_DOUBLE_EQ(windows[0].logical_width, 1920);
  EXPECT_EQ(windows[1].label, "screenshot-overlay-1");
  EXPECT_EQ(windows[1].url, "/?overlay=screenshot&offsetX=1920&offsetY=200&monitorWidth=3840&monitorHeight=2160");
  EXPECT_DOUBLE_EQ(windows[1].logical_x, 0);
  // The window's logical size is divided by the monitor's scale, 3840 / 2 = 1920, while the URL
  // above keeps the physical 3840.
  EXPECT_DOUBLE_EQ(windows[1].logical_width, 1920);
  EXPECT_DOUBLE_EQ(windows[1].logical_height, 1080);
  EXPECT_EQ(windows[2].label, "screenshot-overlay-2");
  EXPECT_EQ(windows[2].url, "/?overlay=screenshot&offsetX=5760&offsetY=0&monitorWidth=800&monitorHeight=600");
  EXPECT_DOUBLE_EQ(windows[2].logical_x, 3840);
  EXPECT_DOUBLE_EQ(windows[2].logical_y, -200);

  // The two-monitor example: A's origin is the virtual screen's.
  auto two = overlay_windows({monitors[0], monitors[1]});
  // Without the third monitor the topmost edge is 0, so the same monitor's offsetY falls from 200
  // to 0.
  EXPECT_EQ(two[0].url, "/?overlay=screenshot&offsetX=0&offsetY=0&monitorWidth=1920&monitorHeight=1080");
  EXPECT_EQ(two[1].url, "/?overlay=screenshot&offsetX=1920&offsetY=0&monitorWidth=3840&monitorHeight=2160");
  EXPECT_TRUE(overlay_windows({}).empty());
}

TEST(RegionMapping, SelectionReader) {
  using Json = nlohmann::json;
  RegionSelection s;
  Json object = {{"offsetX", 1}, {"offsetY", 2}, {"monitorWidth", 3}, {"monitorHeight", 4}, {"canvasWidth", 5},
                 {"canvasHeight", 6}, {"x", 7.5}, {"y", 8}, {"width", 9}, {"height", 10}, {"extra", "ignored"}};
  // An empty optional means success; otherwise it holds the error text.
  ASSERT_EQ(decode_selection(object, s), std::nullopt);
  EXPECT_EQ(s.offsetX, 1);
  EXPECT_EQ(s.x, 7.5);
  EXPECT_EQ(s.height, 10);
  // The array form is read by position, in the order of the object's keys above: the first value
  // is offsetX and the last is height.
  ASSERT_EQ(decode_selection(Json::array({10, 9, 8, 7, 6, 5, 4, 3, 2, 1}), s), std::nullopt);
  EXPECT_EQ(s.offsetX, 10);
  EXPECT_EQ(s.height, 1);

  Json missing = object;
  missing.erase("canvasHeight");
  EXPECT_EQ(decode_selection(missing, s), "missing field `canvasHeight`");
  Json text = object;
  text["x"] = "7";
  // A number inside a string is refused, not converted.
  EXPECT_EQ(decode_selection(text, s), "invalid type: string \"7\", expected f64");
  EXPECT_EQ(decode_selection(Json::array({1, 2, 3}), s),
            "invalid length 3, expected struct RegionSelection with 10 elements");
  // For null only the failure is checked, not its wording.
  EXPECT_NE(decode_selection(Json(), s), std::nullopt);
}

TEST(RegionMapping, PixelSwapToOpaqueRgba) {
  std::uint8_t pixels[] = {10, 20, 30, 0, 1, 2, 3, 200};
  // The count is in pixels, not bytes, and the swap happens in place. The fourth byte becomes 255
  // whatever it held, shown here with both 0 and 200.
  bgrx_to_rgba(pixels, 2);
  const std::uint8_t expected[] = {30, 20, 10, 255, 3, 2, 1, 255};
  EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + 8), std::vector<std::uint8_t>(expected, expected + 8));
}

}  // namespace
}  // namespace brivane
