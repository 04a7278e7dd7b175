#pragma once
// PNG files and bytes read back as 8-bit RGBA through libpng, for tests that check written images.
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brivane::testing {

struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  png_uint_32 stored_format = 0;  // the format the file itself holds
  std::vector<std::uint8_t> rgba;  // empty when the image could not be read
};

namespace detail {
template <typename Begin>
DecodedPng read_png_with(Begin begin) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  DecodedPng out;
  if (!begin(image)) return out;
  out.stored_format = image.format;
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) out.rgba.clear();
  return out;
}
}  // namespace detail

inline DecodedPng read_png_file(const std::string& path) {
  return detail::read_png_with([&](png_image& image) { return png_image_begin_read_from_file(&image, path.c_str()); });
}

inline DecodedPng read_png_bytes(const std::string& bytes) {
  return detail::read_png_with(
      [&](png_image& image) { return png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()); });
}

}  // namespace brivane::testing
