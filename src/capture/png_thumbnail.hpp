#pragma once
// Small copies of screenshots for the panel's tiles, made on this side so that the page never
// receives or decodes the full image.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brivane {

struct ThumbnailSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The copy's size: the image scaled down (never up), keeping its shape, until it just covers
// box_width × box_height; at least 1 × 1.
ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
                             std::uint32_t box_height);

// RGBA pixels (rows of width × 4 bytes) scaled to `to` by averaging the source pixels that fall in
// each target pixel, the colours weighted by alpha so that transparent pixels lend no colour.
std::vector<std::uint8_t> shrink_rgba(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                      ThumbnailSize to);

// The most pixels a file may have to be shrunk (a 16384 × 16384 image, 1 GiB decoded).
constexpr std::uint64_t kThumbnailMaxPixels = 16384ull * 16384ull;

// The PNG file's copy sized by `thumbnail_size`, as PNG bytes in `out`. The decoder's or the
// system's text when it fails, else empty.
std::string png_thumbnail(const std::filesystem::path& file, std::uint32_t box_width, std::uint32_t box_height,
                          std::string& out);

}  // namespace brivane
