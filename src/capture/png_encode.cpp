/*
 * Encodes 8-bit RGBA rows as a PNG onto a file descriptor and returns an empty string, or the
 * error text. libpng hands its output to on_write, which collects it in the Sink's buffer and
 * passes full buffers to flush_sink. Errors from libpng and from writing during encoding leave by
 * longjmp to the setjmp in encode(), with their text kept in the Sink. The descriptor stays open
 * and belongs to the caller.
 */
#include "capture/png_encode.hpp"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "shell/app_data.hpp"

namespace brivane {

namespace {

// The encoder's output side, and where a failure is noted. Plain data only: a failure leaves
// through longjmp, which must not skip a destructor.
struct Sink {
  int fd;
  unsigned char buffer[8192];
  std::size_t used;
  // Empty until something fails; the first text noted is the one reported.
  char error[256];
  std::jmp_buf jump;
};

bool flush_sink(Sink* sink) {
  std::size_t at = 0;
  while (at < sink->used) {
    // write() may take only part of the bytes, so the loop goes on from `at`; an interrupted call
    // is repeated.
    ssize_t n = ::write(sink->fd, sink->buffer + at, sink->used - at);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno, so EIO is reported. Carrying on instead could loop without end.
    if (n <= 0) {
      std::snprintf(sink->error, sizeof(sink->error), "%s", os_error_text(n < 0 ? errno : EIO).c_str());
      return false;
    }
    at += static_cast<std::size_t>(n);
  }
  sink->used = 0;
  return true;
}

void on_write(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  while (size > 0) {
    // 10,000 bytes into an empty buffer: 8,192 are copied and flushed, and 1,808 stay for later. A
    // full buffer is flushed at once, so there is room on each round.
    std::size_t take = std::min(size, sizeof(sink->buffer) - sink->used);
    std::memcpy(sink->buffer + sink->used, data, take);
    sink->used += take;
    data += take;
    size -= take;
    if (sink->used == sizeof(sink->buffer) && !flush_sink(sink)) std::longjmp(sink->jump, 1);
  }
}

// Passed explicitly, because libpng's default flush would treat the Sink as a FILE.
void on_flush(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  if (!sink->error[0]) std::snprintf(sink->error, sizeof(sink->error), "%s", message ? message : "PNG encoding failed");
  // libpng requires that its error handler does not return.
  std::longjmp(sink->jump, 1);
}

void on_warning(png_structp, png_const_charp) {}

int filter_mask(PngFilters f) {
  switch (f) {
    case PngFilters::Off: return PNG_FILTER_NONE;
    case PngFilters::Sub: return PNG_FILTER_SUB;
    case PngFilters::Up: return PNG_FILTER_UP;
    case PngFilters::Paeth: return PNG_FILTER_PAETH;
    case PngFilters::All: return PNG_ALL_FILTERS;
  }
  return PNG_FILTER_SUB;
}

// The libpng part; returns false with sink->error set.
bool encode(Sink* sink, const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
            int level, int filters) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, on_error, on_warning);
  if (!png) {
    std::snprintf(sink->error, sizeof(sink->error), "PNG encoder could not start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 at first and nonzero after a longjmp, which then lands in this cleanup. `png`
  // and `info` are set before it and not changed until they are destroyed, so their values still
  // hold after the jump.
  if (!info || setjmp(sink->jump)) {
    if (!sink->error[0]) std::snprintf(sink->error, sizeof(sink->error), "PNG encoding failed");
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, sink, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_write_info(png, info);
  // Rows start `stride` bytes apart, so padding is skipped: a width of 100 takes 400 bytes, and a
  // stride of 416 passes over 16.
  for (std::uint32_t row = 0; row < height; ++row)
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<std::size_t>(row) * stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Writes the last, partly filled buffer. A failure here is an ordinary return, as libpng is
  // already done.
  return flush_sink(sink);
}

}  // namespace

std::string write_png(int fd, const std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                      std::uint32_t height, PngSettings settings) {
  auto sink = std::make_unique<Sink>();
  sink->fd = fd;
  sink->used = 0;
  sink->error[0] = 0;
  if (encode(sink.get(), pixels, stride, width, height, settings.level, filter_mask(settings.filters))) return {};
  return sink->error;
}

}  // namespace brivane
