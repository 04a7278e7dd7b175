#pragma once
// PNG output of captured pixels: 8 bits a channel, RGBA, rows top to bottom.
#include <cstddef>
#include <cstdint>
#include <string>

namespace brivane {

// Row filters libpng may choose from.
enum class PngFilters { Off, Sub, Up, Paeth, All };

struct PngSettings {
  // The benchmark's choice for screens (bench/screen_capture.cpp): from level 4 on zlib matches
  // lazily, which keeps text-and-gradient screens near a third smaller than level 1, and Paeth
  // suits gradients; the whole is still well under half the time of ImageMagick's import.
  int level = 4;                           // zlib level, 0 ... 9
  PngFilters filters = PngFilters::Paeth;
};

// Writes the image to the descriptor through one 8 KiB buffer. The encoder's message or the
// system's text when it fails (the descriptor's file then holds part of the image), else empty.
std::string write_png(int fd, const std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                      std::uint32_t height, PngSettings settings = {});

}  // namespace brivane
