// What a desktop without windows does for region capture: the X server's monitors and pixels,
// and no overlay windows.
#include "platform/desktop.hpp"

namespace brivane {

MonitorList Desktop::monitors() { return x11_monitors(); }

VirtualScreen Desktop::virtual_screen() { return x11_virtual_screen(); }

Capture Desktop::capture_screen(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  return x11_capture(x, y, width, height);
}

std::string Desktop::open_screenshot_overlays(const std::vector<OverlayWindow>&) { return {}; }

void Desktop::close_screenshot_overlays() {}

}  // namespace brivane
