// Region capture through the host against an X server of the test's own: a 3840 x 2160 screen
// with two XRandR monitors and a known picture on the root window. The PNG that the save writes
// is decoded and compared byte for byte with the picture.
#include <gtest/gtest.h>
#include <png.h>

#include "platform/screen.hpp"
#include "support/host_client.hpp"
#include "support/png_read.hpp"
#include "support/xvfb_screen.hpp"

namespace brivane::testing {
namespace {

constexpr int kWidth = 3840, kHeight = 2160;

std::vector<std::uint8_t> expected_pixels(int left, int top, int width, int height) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int y = top; y < top + height; ++y)
    for (int x = left; x < left + width; ++x) {
      std::uint8_t rgb[3];
      pattern_pixel(x, y, rgb);
      out.insert(out.end(), {rgb[0], rgb[1], rgb[2], 255});
    }
  return out;
}

Json selection(double offset_x, double monitor_w, double monitor_h, double canvas_w, double canvas_h, double x,
               double y, double w, double h) {
  return {{"offsetX", offset_x}, {"offsetY", 0},        {"monitorWidth", monitor_w}, {"monitorHeight", monitor_h},
          {"canvasWidth", canvas_w}, {"canvasHeight", canvas_h}, {"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

class RegionCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      screen_ = new XvfbScreen(kWidth, kHeight);
      screen_->paint_root();
      screen_->set_monitors({{0, 0, 1920, 2160}, {1920, 0, 1920, 2160}});
    } catch (const std::exception& e) {
      start_error_ = e.what();
    }
  }
  // A server that does not start fails each test (never skips it).
  void SetUp() override { ASSERT_NE(screen_, nullptr) << start_error_; }
  static void TearDownTestSuite() {
    delete screen_;
    screen_ = nullptr;
  }
  static XvfbScreen* screen_;
  static std::string start_error_;
};
XvfbScreen* RegionCapture::screen_ = nullptr;
std::string RegionCapture::start_error_;

TEST_F(RegionCapture, SavesTheSelectedPixelsAsPng) {
  HostProcess host({{"DISPLAY", screen_->display()}});
  // The host opens no overlays but answers the prepare as the program does.
  auto prepared = host.call("prepare_region_screenshot");
  ASSERT_TRUE(prepared.ok) << prepared.error();
  EXPECT_TRUE(std::filesystem::is_directory(host.app_data() / "screenshots"));

  struct Case {
    const char* what;
    Json selection;
    int left, top, width, height;
  };
  const Case cases[] = {
      // The second monitor drawn on a canvas of half its size: twice the canvas pixels.
      {"second monitor, scaled", selection(1920, 1920, 2160, 960, 1080, 100, 50, 200, 100), 2120, 100, 400, 200},
      // Given as the array of ten; reaching past the right and bottom edges.
      {"cut at the edges", Json::array({1920, 0, 1920, 2160, 1920, 2160, 1800, 2100, 500, 500}), 3720, 2100, 120, 60},
      {"zero size, one pixel", selection(0, 1920, 2160, 1920, 2160, 7, 9, 0, 0), 7, 9, 1, 1},
      {"left past the screen", selection(1920, 1920, 2160, 1920, 2160, 5000, 0, 10, 10), 3839, 0, 1, 10},
  };
  for (const auto& c : cases) {
    auto saved = host.call("save_region_screenshot", {{"selection", c.selection}});
    ASSERT_TRUE(saved.ok) << c.what << ": " << saved.error();
    std::string path = saved.value.get<std::string>();
    auto event = host.wait_event("screenshot-saved");
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, path) << c.what;
    EXPECT_EQ(std::filesystem::path(path).parent_path(), host.app_data() / "screenshots");
    EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("screenshot_")) << path;
    DecodedPng png = read_png_file(path);
    // The file itself must be 8-bit RGBA, as written.
    EXPECT_EQ(png.stored_format, static_cast<png_uint_32>(PNG_FORMAT_RGBA));
    ASSERT_EQ(png.width, static_cast<std::uint32_t>(c.width)) << c.what;
    ASSERT_EQ(png.height, static_cast<std::uint32_t>(c.height)) << c.what;
    EXPECT_TRUE(png.rgba == expected_pixels(c.left, c.top, c.width, c.height)) << c.what;
  }
  // Four saves, four files: a name taken within the same millisecond moves on.
  std::size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(host.app_data() / "screenshots"))
    files += e.path().filename().string().starts_with("screenshot_");
  EXPECT_EQ(files, 4u);
}

TEST_F(RegionCapture, MonitorsAndBothCaptureRoadsInProcess) {
  ::setenv("DISPLAY", screen_->display().c_str(), 1);
  auto list = x11_monitors();
  ASSERT_EQ(list.error, "");
  ASSERT_EQ(list.monitors.size(), 2u);
  EXPECT_EQ(list.monitors[0].x, 0);
  EXPECT_EQ(list.monitors[0].width, 1920u);
  EXPECT_TRUE(list.monitors[0].primary);
  EXPECT_EQ(list.monitors[1].x, 1920);
  EXPECT_EQ(list.monitors[1].height, 2160u);
  auto screen = x11_virtual_screen();
  EXPECT_EQ(screen.width, kWidth);
  EXPECT_EQ(screen.height, kHeight);

  auto expected = expected_pixels(3000, 1500, 64, 33);
  for (auto* road : {&x11_capture, &x11_capture_without_shm}) {
    auto shot = road(3000, 1500, 64, 33);
    ASSERT_EQ(shot.error, "");
    std::vector<std::uint8_t> got;
    for (std::uint32_t row = 0; row < shot.image->height; ++row)
      got.insert(got.end(), shot.image->pixels + row * shot.image->stride,
                 shot.image->pixels + row * shot.image->stride + shot.image->width * 4);
    EXPECT_TRUE(got == expected);
  }
  // A rectangle outside the root window is an X error: a failure text, and the process goes on.
  EXPECT_EQ(x11_capture(3800, 0, 100, 10).error, "XGetImage failed");
  EXPECT_EQ(x11_capture_without_shm(-5, 0, 10, 10).error, "XGetImage failed");
  EXPECT_EQ(x11_capture(0, 0, 4, 4).error, "");
  ::unsetenv("DISPLAY");
}

TEST_F(RegionCapture, WrongSelectionsAreRefusedBeforeAnything) {
  HostProcess host({{"DISPLAY", screen_->display()}});
  auto wrong_length = host.call("save_region_screenshot", {{"selection", Json::array({1, 2, 3})}});
  EXPECT_FALSE(wrong_length.ok);
  EXPECT_NE(wrong_length.error().find("invalid length 3"), std::string::npos) << wrong_length.error();
  auto missing = host.call("save_region_screenshot", {{"selection", {{"offsetX", 0}}}});
  EXPECT_NE(missing.error().find("missing field `offsetY`"), std::string::npos) << missing.error();
  EXPECT_FALSE(std::filesystem::exists(host.app_data() / "screenshots"));
}

TEST_F(RegionCapture, CancelClosesAndTellsThePanel) {
  HostProcess host({{"DISPLAY", screen_->display()}});
  auto cancelled = host.call("cancel_region_screenshot");
  ASSERT_TRUE(cancelled.ok) << cancelled.error();
  auto event = host.wait_event("screenshot-cancelled");
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->is_null());
}

TEST(RegionCaptureWithoutDisplay, FailedSaveTellsThePanelToStopWaiting) {
  HostProcess host(std::map<std::string, std::string>{{"DISPLAY", ""}});
  auto saved = host.call("save_region_screenshot", {{"selection", Json::array({0, 0, 10, 10, 10, 10, 0, 0, 5, 5})}});
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.error(), "Cannot open the X display");
  auto event = host.wait_event("screenshot-cancelled", std::chrono::seconds(5));
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->is_null());
  auto prepared = host.call("prepare_region_screenshot");
  EXPECT_EQ(prepared.error(), "Cannot open the X display");
}

}  // namespace
}  // namespace brivane::testing
