/*
 * Turns a PNG file into a smaller PNG held in memory. png_thumbnail reads the header, refuses too
 * many pixels, decodes to RGBA, shrinks the pixels to the size thumbnail_size gives and hands them
 * to encode_to_memory. Failures travel back as text, and an empty string means success. Pixel rows
 * are packed at each stage, width × 4 bytes with no gap.
 */
#include "capture/png_thumbnail.hpp"

#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

#include "capture/png_encode.hpp"
#include "shell/app_data.hpp"

namespace brivane {

ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
                             std::uint32_t box_height) {
  // An empty image would divide by zero below.
  if (width == 0 || height == 0) return {1, 1};
  // The larger ratio makes the copy cover the box on both sides: 1920 × 1080 for a 320 × 200 box
  // gives 0.167 and 0.185, so 0.185 is taken and the copy is 356 × 200. The cap of 1.0 keeps small
  // images at their own size.
  double scale = std::min(1.0, std::max(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height));
  auto side = [&](std::uint32_t n) { return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(n * scale))); };
  return {side(width), side(height)};
}

std::vector<std::uint8_t> shrink_rgba(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                      ThumbnailSize to) {
  std::vector<double> sums(static_cast<std::size_t>(to.width) * to.height * 4, 0.0);
  std::vector<std::uint32_t> count(static_cast<std::size_t>(to.width) * to.height, 0);
  std::vector<std::uint32_t> column(width);
  // The target column is the same for each row, so it is worked out once. Five columns shrunk to
  // two map to 0, 0, 0, 1, 1; the result stays below to.width because x stays below width.
  for (std::uint32_t x = 0; x < width; ++x)
    column[x] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * to.width / width);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::size_t target_row = static_cast<std::size_t>(static_cast<std::uint64_t>(y) * to.height / height) * to.width;
    const std::uint8_t* p = pixels + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, p += 4) {
      std::size_t t = target_row + column[x];
      double a = p[3];
      double* s = &sums[t * 4];
      // Weighted by alpha: an opaque red pixel averaged with a fully transparent white one stays
      // pure red, at alpha 128.
      s[0] += p[0] * a;
      s[1] += p[1] * a;
      s[2] += p[2] * a;
      s[3] += a;
      ++count[t];
    }
  }
  std::vector<std::uint8_t> out(sums.size(), 0);
  for (std::size_t t = 0; t < count.size(); ++t) {
    double alpha = sums[t * 4 + 3];
    // With no alpha in the whole cell there is nothing to divide by, and the colour stays 0.
    if (alpha > 0)
      for (int c = 0; c < 3; ++c) out[t * 4 + c] = static_cast<std::uint8_t>(std::lround(sums[t * 4 + c] / alpha));
    // A target larger than the source leaves cells that no pixel fell in; they stay transparent.
    if (count[t] > 0) out[t * 4 + 3] = static_cast<std::uint8_t>(std::lround(alpha / count[t]));
  }
  return out;
}

namespace {

struct ImageReader {
  png_image image{};
  // libpng checks the version before it reads, so it is set on construction; the destructor frees
  // the decoder on each way out of png_thumbnail.
  ImageReader() { image.version = PNG_IMAGE_VERSION; }
  ~ImageReader() { png_image_free(&image); }
  std::string error() const { return image.message[0] ? image.message : "PNG decoding failed"; }
};

// The PNG bytes written to an anonymous memory file and read back.
std::string encode_to_memory(const std::vector<std::uint8_t>& rgba, ThumbnailSize size, std::string& out) {
  int fd = ::memfd_create("thumbnail", MFD_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  if (auto e = write_png(fd, rgba.data(), static_cast<std::size_t>(size.width) * 4, size.width, size.height);
      !e.empty())
    return e;
  off_t length = ::lseek(fd, 0, SEEK_END);
  if (length < 0) return os_error_text(errno);
  out.resize(static_cast<std::size_t>(length));
  std::size_t at = 0;
  while (at < out.size()) {
    // Reads at explicit offsets, so the position that lseek left at the end does not matter. A
    // short read goes round again, and an end before the measured length counts as an input error.
    ssize_t n = ::pread(fd, out.data() + at, out.size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return os_error_text(n < 0 ? errno : EIO);
    at += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string png_thumbnail(const std::filesystem::path& file, std::uint32_t box_width, std::uint32_t box_height,
                          std::string& out) {
  ImageReader reader;
  if (!png_image_begin_read_from_file(&reader.image, file.c_str())) return reader.error();
  // Set between the two calls: the header is known by now, and the decoder converts to this format
  // whatever the file holds.
  reader.image.format = PNG_FORMAT_RGBA;
  const std::uint32_t width = reader.image.width;
  const std::uint32_t height = reader.image.height;
  // The decoder's own size macro counts in 32 bits and would wrap for a huge header, leaving the
  // buffer short of what it then writes; the size is counted here in 64 bits, with a bound.
  if (static_cast<std::uint64_t>(width) * height > kThumbnailMaxPixels) return "The image is too large to show";
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  // A stride of 0 means packed rows, which is the layout shrink_rgba steps through.
  if (!png_image_finish_read(&reader.image, nullptr, pixels.data(), 0, nullptr)) return reader.error();
  ThumbnailSize size = thumbnail_size(width, height, box_width, box_height);
  auto small = shrink_rgba(pixels.data(), width, height, size);
  pixels = {};
  return encode_to_memory(small, size, out);
}

}  // namespace brivane
