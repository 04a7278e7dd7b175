// Tiles' small copies: the size rule, the averaging, and the command through the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <zlib.h>

#include <fstream>

#include "capture/png_encode.hpp"
#include "capture/png_thumbnail.hpp"
#include "capture/screenshot_files.hpp"
#include "support/host_client.hpp"
#include "support/png_read.hpp"

namespace brivane::testing {
namespace {

namespace fs = std::filesystem;

// The scale is the larger of the two box ratios, capped at 1, so the result covers the box and one
// side may stick out. For 3840 × 2160 the ratios are 0.075 and 0.0889; the second wins and gives
// 341 × 192. At 20000 × 10 the height ratio is 19.2, so the cap leaves the picture as it is. An
// empty picture still answers 1 × 1.
TEST(PngThumbnail, SizeCoversTheBoxAndNeverGrows) {
  struct Case {
    std::uint32_t w, h, box_w, box_h, want_w, want_h;
  };
  for (const Case& c : std::vector<Case>{
           {3840, 2160, 288, 192, 341, 192},
           {2160, 3840, 288, 192, 288, 512},
           {100, 50, 288, 192, 100, 50},
           {20000, 10, 288, 192, 20000, 10},
           {10000, 3001, 288, 192, 640, 192},  // rounded
           {0, 0, 288, 192, 1, 1},
       }) {
    auto got = thumbnail_size(c.w, c.h, c.box_w, c.box_h);
    EXPECT_EQ(got.width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(got.height, c.want_h) << c.w << "x" << c.h;
  }
}

TEST(PngThumbnail, AveragesWithTransparentPixelsLendingNoColour) {
  // 4 × 2 into 2 × 1: the left half grey and white, the right half red and a clear blue.
  std::vector<std::uint8_t> rgba = {
      100, 100, 100, 255, 200, 200, 200, 255, 255, 0, 0, 255, 0, 0, 255, 0,    //
      100, 100, 100, 255, 200, 200, 200, 255, 255, 0, 0, 255, 0, 0, 255, 0,    //
  };
  // Each result pixel averages a 2 × 2 block, with colours weighted by alpha. On the right, alpha
  // is (255 + 0 + 255 + 0) / 4 = 127.5, rounded to 128, and red stays 255; an unweighted mean
  // would mix in the clear pixels' blue.
  auto small = shrink_rgba(rgba.data(), 4, 2, {2, 1});
  EXPECT_EQ(small, (std::vector<std::uint8_t>{150, 150, 150, 255, 255, 0, 0, 128}));
}

TEST(PngThumbnail, CommandAnswersTheSmallCopyOfAFileInTheFolder) {
  HostProcess host;
  fs::path dir = host.app_data() / "screenshots";
  fs::create_directories(dir);
  // 1200 × 800: the left half red, the right half blue.
  const std::uint32_t w = 1200, h = 800;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    bool left = (i / 4) % w < w / 2;
    rgba[i] = left ? 255 : 0;
    rgba[i + 2] = left ? 0 : 255;
    rgba[i + 3] = 255;
  }
  fs::path file = dir / "screenshot_1700000000000.png";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write_png(fd, rgba.data(), w * 4, w, h), "");
  ::close(fd);

  // 288 / 1200 and 192 / 800 are both 0.24, so the copy fills the box exactly and the colour edge
  // at column 600 lands on column 144, far from the corners checked below.
  auto reply = host.call("screenshot_thumbnail", {{"path", file.string()}, {"width", 288}, {"height", 192}});
  ASSERT_TRUE(reply.ok) << reply.value;
  std::string url = reply.value.get<std::string>();
  std::string bytes;
  ASSERT_EQ(decode_png_data_url(url, bytes), "");
  DecodedPng small = read_png_bytes(bytes);
  ASSERT_EQ(small.width, 288u);
  ASSERT_EQ(small.height, 192u);
  // Stops here on an empty buffer, since the lambda below indexes it unchecked.
  ASSERT_FALSE(small.rgba.empty());
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &small.rgba[(static_cast<std::size_t>(y) * small.width + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(0, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(at(287, 191), (std::vector<int>{0, 0, 255, 255}));

  // Outside the folder, and no PNG: refused with a text.
  fs::path outside = host.app_data() / "elsewhere.png";
  // The copy is a valid PNG, so only its place can be the reason for the refusal.
  fs::copy_file(file, outside);
  EXPECT_FALSE(host.call("screenshot_thumbnail", {{"path", outside.string()}, {"width", 288}, {"height", 192}}).ok);
  fs::path broken = dir / "screenshot_1700000000001.png";
  std::ofstream(broken) << "not a PNG";
  auto refused = host.call("screenshot_thumbnail", {{"path", broken.string()}, {"width", 288}, {"height", 192}});
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.value.get<std::string>().empty());
}

// A header that claims 100,000 × 100,000 pixels (its size would wrap in 32 bits) is refused before
// anything is decoded or allocated.
TEST(PngThumbnail, AHugeHeaderIsRefusedBeforeDecoding) {
  auto chunk = [](std::string type, std::string data) {
    auto be32 = [](std::uint32_t v) {
      return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    std::string body = type + data;
    // A PNG chunk's CRC covers the type and the data but not the length in front of them.
    auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
  };
  // Width and height are both 0x000186A0 = 100,000, followed by 8 bits a channel and colour type 6
  // (RGBA). At 4 bytes a pixel that is 40,000,000,000 bytes, which 32 bits would cut to
  // 1,345,294,336.
  std::string ihdr = {0, 1, char(0x86), char(0xA0), 0, 1, char(0x86), char(0xA0), 8, 6, 0, 0, 0};
  fs::path dir = fs::temp_directory_path() / ("png-huge-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "huge.png";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the thumbnail code opens it.
  std::ofstream(file, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
                                                chunk("IDAT", "") + chunk("IEND", "");
  std::string out;
  EXPECT_EQ(png_thumbnail(file, 288, 192, out), "The image is too large to show");
  EXPECT_TRUE(out.empty());
  // Reached even when a check above fails, because EXPECT does not return; an ASSERT there would
  // leave the folder behind.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brivane::testing
