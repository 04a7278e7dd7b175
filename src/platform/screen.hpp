#pragma once
// The screen as region capture sees it: monitors, the virtual screen, a copy of a rectangle of it
// as RGBA pixels, and the overlay windows that capture opens. On Linux all of it comes from the X
// server (Xlib, XRandR, MIT-SHM), so that it works the same in the windowed program and in the
// headless host whenever DISPLAY is set.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brivane {

// One monitor in physical pixels, in root-window (virtual-screen) coordinates.
struct Monitor {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  double scale = 1;  // the desktop's scale factor (one for every monitor on X11)
  bool primary = false;
};

struct MonitorList {
  std::vector<Monitor> monitors;
  std::string error;  // empty on success
};

// The virtual screen: the root window.
struct VirtualScreen {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::string error;  // empty on success
};

// Captured pixels: `height` rows of `width` opaque RGBA pixels, `stride` bytes apart. The pixels
// live wherever the capture put them (shared memory or Xlib's buffer) until the image is dropped.
class ScreenImage {
 public:
  virtual ~ScreenImage() = default;
  std::uint32_t width = 0, height = 0;
  std::size_t stride = 0;
  std::uint8_t* pixels = nullptr;
};

struct Capture {
  std::unique_ptr<ScreenImage> image;
  std::string error;  // empty on success
};

// One overlay window of region capture, as the desktop is to build it.
struct OverlayWindow {
  std::string label;  // "screenshot-overlay", "screenshot-overlay-1", ...
  std::string url;    // a page of the program's own assets, from "/"
  std::string title;  // "Screenshot"
  double logical_x = 0, logical_y = 0, logical_width = 0, logical_height = 0;
  Monitor monitor;  // where it must lie, in physical pixels
};

// The X server's monitors (XRRGetMonitors), with scale 1; "Cannot open the X display" and the like.
MonitorList x11_monitors();
// The root window's bounds.
VirtualScreen x11_virtual_screen();
// Copies the rectangle (root coordinates) through MIT-SHM, else XGetImage, into opaque RGBA. An
// X error becomes the error text ("XGetImage failed", ...), never the end of the program.
Capture x11_capture(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
// Capture through XGetImage only (benchmarks and tests compare the two roads).
Capture x11_capture_without_shm(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);

// Turns `count` pixels of blue, green, red and a spare byte into red, green, blue and 255, in place.
void bgrx_to_rgba(std::uint8_t* pixels, std::size_t count);

}  // namespace brivane
