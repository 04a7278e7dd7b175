/*
 * Turns the overlay page's JSON selection into a rectangle of the virtual screen, and a list of
 * monitors into the windows that show that page. decode_selection fills the ten doubles, and
 * map_selection scales and clamps them. overlay_windows writes each monitor's offset and size into
 * the page URL under the same names that decode_selection reads. The functions keep no state
 * between calls.
 */
#include "capture/region_capture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "shell/json_describe.hpp"

namespace brivane {

namespace {

using Json = nlohmann::json;

struct Field {
  const char* key;
  double RegionSelection::*member;
};

// One table serves both input forms: the keys name the object's fields, and the order of the rows
// is the order of the array's numbers. A new row also changes the count written in the length
// message below.
constexpr Field kFields[] = {
    {"offsetX", &RegionSelection::offsetX},         {"offsetY", &RegionSelection::offsetY},
    {"monitorWidth", &RegionSelection::monitorWidth}, {"monitorHeight", &RegionSelection::monitorHeight},
    {"canvasWidth", &RegionSelection::canvasWidth},   {"canvasHeight", &RegionSelection::canvasHeight},
    {"x", &RegionSelection::x},                       {"y", &RegionSelection::y},
    {"width", &RegionSelection::width},               {"height", &RegionSelection::height},
};

std::optional<std::string> read_number(const Json& v, double& out) {
  // On a refusal `out` keeps its value; integers are accepted as well as fractions.
  if (!v.is_number()) return "invalid type: " + describe_json(v) + ", expected f64";
  out = v.get<double>();
  return std::nullopt;
}

// Nearest integer, halves away from zero, then limited to 0 ... 4294967295 while still a double.
double nearest_u32(double v) {
  v = std::round(v);
  if (!(v > 0)) return 0;  // also NaN
  // Infinity ends here too, as 4294967295, and map_selection then cuts it to the screen.
  return std::min(v, 4294967295.0);
}

}  // namespace

// Stops at the first value that does not fit, so `out` may be partly filled when a message comes
// back. Extra keys in an object are ignored, while an array must have the exact length.
std::optional<std::string> decode_selection(const Json& value, RegionSelection& out) {
  constexpr std::size_t n = std::size(kFields);
  if (value.is_array()) {
    if (value.size() != n)
      return "invalid length " + std::to_string(value.size()) + ", expected struct RegionSelection with 10 elements";
    for (std::size_t i = 0; i < n; ++i)
      if (auto e = read_number(value[i], out.*kFields[i].member)) return e;
    return std::nullopt;
  }
  if (!value.is_object()) return "invalid type: " + describe_json(value) + ", expected struct RegionSelection";
  for (const auto& f : kFields) {
    auto it = value.find(f.key);
    if (it == value.end()) return std::string("missing field `") + f.key + "`";
    if (auto e = read_number(*it, out.*f.member)) return e;
  }
  return std::nullopt;
}

CaptureRect map_selection(const RegionSelection& s, std::int32_t vw, std::int32_t vh) {
  // Physical pixels per page pixel. A 2560 pixel monitor on a 1280 wide canvas gives 2, so x = 100
  // on a monitor at offset 1920 lands on 2120. The floor of 1 keeps a zero canvas from dividing.
  double sx = s.monitorWidth / std::max(s.canvasWidth, 1.0);
  double sy = s.monitorHeight / std::max(s.canvasHeight, 1.0);
  double w = std::max(nearest_u32(s.width * sx), 1.0);
  double h = std::max(nearest_u32(s.height * sy), 1.0);
  double left = nearest_u32(s.offsetX + s.x * sx);
  double top = nearest_u32(s.offsetY + s.y * sy);
  // The corner is limited before the size, so at least one pixel remains to its right and below:
  // on a 1920 wide screen a left of 5000 becomes 1919 and the width is then cut to 1.
  left = std::min(left, static_cast<double>(vw) - 1);
  top = std::min(top, static_cast<double>(vh) - 1);
  w = std::min(w, static_cast<double>(vw) - left);
  h = std::min(h, static_cast<double>(vh) - top);
  return {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(w),
          static_cast<std::uint32_t>(h)};
}

std::vector<OverlayWindow> overlay_windows(const std::vector<Monitor>& monitors) {
  std::vector<OverlayWindow> out;
  if (monitors.empty()) return out;
  // The origin is the smallest x and the smallest y, which may come from different monitors.
  std::int64_t ox = monitors.front().x, oy = monitors.front().y;
  for (const auto& m : monitors) {
    ox = std::min<std::int64_t>(ox, m.x);
    oy = std::min<std::int64_t>(oy, m.y);
  }
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& m = monitors[i];
    // A scale that is zero or negative counts as 1, since it divides below.
    double s = m.scale > 0 ? m.scale : 1;
    OverlayWindow w;
    w.label = i == 0 ? std::string(kOverlayLabel) : std::string(kOverlayLabel) + "-" + std::to_string(i);
    // Offsets are counted from the origin and so are not negative: monitors at x = -1920 and x = 0
    // get 0 and 1920.
    w.url = "/?overlay=screenshot&offsetX=" + std::to_string(m.x - ox) + "&offsetY=" + std::to_string(m.y - oy) +
            "&monitorWidth=" + std::to_string(m.width) + "&monitorHeight=" + std::to_string(m.height);
    w.title = "Screenshot";
    // The logical place starts from the monitor's own position, not from the offset in the URL. A
    // 3840 wide monitor at scale 2 is 1920 wide here.
    w.logical_x = m.x / s;
    w.logical_y = m.y / s;
    w.logical_width = m.width / s;
    w.logical_height = m.height / s;
    w.monitor = m;
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace brivane
