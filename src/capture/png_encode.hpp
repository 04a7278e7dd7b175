#pragma once
// PNG output of captured pixels: 8 bits a channel, RGBA, rows top to bottom.
#include <cstddef>
#include <cstdint>
#include <string>

namespace brivane {

// Row filters libpng may choose from.
enum class PngFilters { Off, Sub, Up, Paeth, All };

struct PngSettings {
  int level = 1;                      // zlib level, 0 ... 9
  PngFilters filters = PngFilters::Sub;  // level 1 with Sub: the benchmark's choice for screens
};

// Writes the image to the descriptor through one 8 KiB buffer. The encoder's message or the
// system's text when it fails (the descriptor's file then holds part of the image), else empty.
std::string write_png(int fd, const std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                      std::uint32_t height, PngSettings settings = {});

}  // namespace brivane
