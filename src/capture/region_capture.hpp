#pragma once
// Region capture's pure steps: the selection the overlay page sends, its mapping onto the
// virtual screen, and the overlay windows for a list of monitors.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.hpp"

namespace brivane {

// The overlay page's selection: the monitor's offset from the origin and size (physical pixels),
// the canvas size and the rectangle on it (page pixels).
struct RegionSelection {
  double offsetX = 0, offsetY = 0, monitorWidth = 0, monitorHeight = 0, canvasWidth = 0, canvasHeight = 0;
  double x = 0, y = 0, width = 0, height = 0;
};

// Reads a selection given as an object with the ten keys or as an array of the ten numbers in
// their declared order; the reader's message when it does not fit.
std::optional<std::string> decode_selection(const nlohmann::json& value, RegionSelection& out);

// A rectangle of the virtual screen, relative to its top-left corner, at least 1 x 1.
struct CaptureRect {
  std::uint32_t left = 0, top = 0, width = 1, height = 1;
};

// Scales the selection to physical pixels and cuts it to the virtual screen of `width` x
// `height` (both positive). Every number is clamped while it is still a double, so that no
// value, however large or odd, is cast out of range.
CaptureRect map_selection(const RegionSelection& selection, std::int32_t width, std::int32_t height);

inline constexpr const char* kOverlayLabel = "screenshot-overlay";

// One overlay window per monitor, in list order: labels "screenshot-overlay",
// "screenshot-overlay-1", ..., the overlay page's URL with the monitor's offset from the origin
// (the smallest x and the smallest y) and size, and its logical place (physical / scale).
std::vector<OverlayWindow> overlay_windows(const std::vector<Monitor>& monitors);

}  // namespace brivane
