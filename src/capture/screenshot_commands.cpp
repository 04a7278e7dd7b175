// The screenshot commands: region capture (prepare, save, cancel) and the screenshot files.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "capture/screenshot_state.hpp"
#include "capture/png_encode.hpp"
#include "capture/png_thumbnail.hpp"
#include "capture/region_capture.hpp"
#include "capture/screenshot_files.hpp"
#include "platform/process.hpp"
#include "shell/app.hpp"
#include "shell/command_groups.hpp"

namespace brivane {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kListedScreenshots = 20;
// Shared by the two commands that read the temporary screenshot, so both refuse with the same
// text.
constexpr const char* kNoTemp = "No temp screenshot available";

// Takes the temporary screenshot's path out of the state and deletes its file, if there was one.
void drop_temp_screenshot(App& app) {
  std::optional<fs::path> taken;
  {
    auto& state = app.state<ScreenshotState>();
    std::lock_guard lock(state.mutex);
    // The path leaves the state under the lock and the file is deleted after it is released, so
    // the disk work holds up nobody. Of two callers at once, only one gets the path.
    taken.swap(state.temp_path);
  }
  if (taken) {
    std::error_code ec;
    // The error is dropped on purpose of the overload: it does not throw, and a file that is
    // already gone needs no report.
    fs::remove(*taken, ec);
  }
}

// Opens the overlays and answers at once, without waiting for a selection. That arrives later as a
// separate save or cancel command.
Answer prepare(App& app) {
  Desktop& desktop = app.desktop();
  // Overlays from an earlier call go first, because the new windows take the same labels.
  desktop.close_screenshot_overlays();
  // The folder is made before the overlays open, so a folder that cannot be created is reported
  // before the user draws a selection.
  auto dir = ensure_screenshots_dir();
  if (!dir.ok()) return Answer::fail(dir.error);
  auto list = desktop.monitors();
  if (!list.error.empty()) return Answer::fail(list.error);
  auto windows = overlay_windows(list.monitors);
  if (windows.empty()) {
    // Nothing to select on: the panel must not wait for a selection that cannot come.
    emit_json(app, "screenshot-cancelled", nullptr);
    return Answer::ok();
  }
  if (auto error = desktop.open_screenshot_overlays(windows); !error.empty()) return Answer::fail(error);
  return Answer::ok();
}

// The capture and the file; the error text, or the new file's page path in `path`.
std::string capture_and_write(App& app, const RegionSelection& selection, std::string& path) {
  Desktop& desktop = app.desktop();
  auto screen = desktop.virtual_screen();
  if (!screen.error.empty()) return screen.error;
  // map_selection needs both sides positive; with a zero side its clamps would go below zero
  // before the cast to unsigned.
  if (screen.width <= 0 || screen.height <= 0) return "Invalid virtual screen bounds";
  CaptureRect rect = map_selection(selection, screen.width, screen.height);
  // The rectangle counts from the virtual screen's corner, which need not be 0, 0: with the screen
  // starting at x = -1920, a left of 100 is captured from -1820.
  auto shot = desktop.capture_screen(screen.x + static_cast<std::int32_t>(rect.left),
                                     screen.y + static_cast<std::int32_t>(rect.top), rect.width, rect.height);
  if (!shot.error.empty()) return shot.error;
  auto dir = ensure_screenshots_dir();
  if (!dir.ok()) return dir.error;
  // A reference into `shot`, which must therefore live until the pixels are written.
  const ScreenImage& image = *shot.image;
  fs::path file;
  // save_new_screenshot opens and closes the descriptor and names the file; the callback only
  // fills it. `file` is set on success alone.
  auto error = save_new_screenshot(
      dir.path, [&](int fd) { return write_png(fd, image.pixels, image.stride, image.width, image.height); }, file);
  if (!error.empty()) return error;
  path = page_path(file);
  return {};
}

// Runs the whole save on the calling thread, the pause included. Both outcomes send the panel an
// event as well as answering the page, so the panel's wait ends either way.
Answer save_region(App& app, const Json& value) {
  // The overlays leave the screen before the copy: closed, gone from the X server, then a moment
  // for the compositor.
  app.desktop().close_screenshot_overlays();
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  RegionSelection selection;
  decode_selection(value, selection);  // checked by the dispatcher
  std::string path;
  if (auto error = capture_and_write(app, selection, path); !error.empty()) {
    // The overlays are gone and the page that asked cannot say so: the panel is told to stop
    // waiting, and the reason goes to standard error.
    std::fprintf(stderr, "[screenshot] save failed: %s\n", error.c_str());
    emit_json(app, "screenshot-cancelled", nullptr);
    return Answer::fail(error);
  }
  // The event and the answer carry the same path: the event is for listeners, the answer for the
  // caller.
  emit_json(app, "screenshot-saved", path);
  return Answer::ok(path);
}

// Works whether or not a capture is under way: without a temporary file nothing is deleted, and
// the event is still sent.
Answer cancel_region(App& app) {
  drop_temp_screenshot(app);
  app.desktop().close_screenshot_overlays();
  emit_json(app, "screenshot-cancelled", nullptr);
  return Answer::ok();
}

Answer list(std::size_t limit) {
  // The folder is only looked up, not created; if it does not exist, the answer is an empty list.
  auto dir = screenshots_dir();
  if (!dir.ok()) return Answer::fail(dir.error);
  std::vector<ScreenshotInfo> infos;
  if (auto e = list_screenshots(dir.path, limit, infos); !e.empty()) return Answer::fail(e);
  std::string text = "[";
  // The entries are already JSON text, so they are joined by hand and answered as text; passing
  // them as a string value would quote them again.
  for (std::size_t i = 0; i < infos.size(); ++i) text += (i ? "," : "") + screenshot_info_json(infos[i]);
  return Answer::ok_text(text + "]");
}

// Adds up the bytes of the whole folder, not just the screenshots that the list command shows. A
// folder that does not exist gives 0.
Answer size() {
  auto dir = screenshots_dir();
  if (!dir.ok()) return Answer::fail(dir.error);
  std::uint64_t bytes = 0;
  if (auto e = screenshots_size(dir.path, bytes); !e.empty()) return Answer::fail(e);
  return Answer::ok(bytes);
}

// The path checked against the screenshots folder; the refusal, or the canonical path in `out`.
std::string inside(const std::string& given, fs::path& out) {
  auto dir = screenshots_dir();
  if (!dir.ok()) return dir.error;
  return check_inside(dir.path, given, out);
}

// The whole file is held in memory, and then its base64 form, a third larger: 3 MB become 4 MB of
// text.
Answer data_url_of(const fs::path& file, const std::string& media_type) {
  std::string bytes;
  if (auto e = read_whole_file(file, bytes); !e.empty()) return Answer::fail(e);
  return Answer::ok("data:" + media_type + ";base64," + encode_base64(bytes));
}

Answer data_url(const std::string& given) {
  fs::path file;
  // The canonical path that comes back is the one read, not the text the page gave.
  if (auto e = inside(given, file); !e.empty()) return Answer::fail(e);
  return data_url_of(file, "image/png");
}

// A tile's small copy of the screenshot, as a PNG data URL: the page gets a few kilobytes instead
// of the whole file, and never decodes the full image.
Answer thumbnail_data_url(const std::string& given, std::uint64_t box_width, std::uint64_t box_height) {
  fs::path file;
  if (auto e = inside(given, file); !e.empty()) return Answer::fail(e);
  std::string bytes;
  // A box side of 0 is raised to 1. The comparison is made in 64 bits, before the cast.
  if (auto e = png_thumbnail(file, static_cast<std::uint32_t>(std::max<std::uint64_t>(1, box_width)),
                             static_cast<std::uint32_t>(std::max<std::uint64_t>(1, box_height)), bytes);
      !e.empty())
    return Answer::fail(e);
  return Answer::ok(kPngDataUrlPrefix + encode_base64(bytes));
}

Answer remove(const std::string& given) {
  fs::path file;
  if (auto e = inside(given, file); !e.empty()) return Answer::fail(e);
  std::error_code ec;
  // fs::remove returns false without an error when the file is not there. The path check needs an
  // existing file, so this happens when it vanishes in between; it is answered as ENOENT.
  if (!fs::remove(file, ec) || ec) return Answer::fail(os_error_text(ec ? ec.value() : ENOENT));
  return Answer::ok();
}

// Replaces an existing screenshot with the page's edited copy. The path and the data are both
// checked before the file is touched, and no event is sent.
Answer save_annotated(const std::string& given, const std::string& url) {
  fs::path file;
  if (auto e = inside(given, file); !e.empty()) return Answer::fail(e);
  std::string bytes;
  if (auto e = decode_png_data_url(url, bytes); !e.empty()) return Answer::fail(e);
  // Whole or not at all: a failed write leaves the screenshot as it was.
  if (auto e = write_file_atomic(file, bytes); !e.empty()) return Answer::fail(e);
  return Answer::ok();
}

// Stores a finished image from the page as a new screenshot. The data is decoded before the folder
// or a file is made, so bad input leaves nothing behind.
Answer save_from_data_url(App& app, const std::string& url) {
  std::string bytes;
  if (auto e = decode_png_data_url(url, bytes); !e.empty()) return Answer::fail(e);
  auto dir = ensure_screenshots_dir();
  if (!dir.ok()) return Answer::fail(dir.error);
  fs::path file;
  auto error = save_new_screenshot(
      dir.path,
      [&](int fd) -> std::string {
        std::size_t at = 0;
        while (at < bytes.size()) {
          // A write may take only part of the bytes, so the loop goes on from `at`. An interrupted
          // call is repeated, and one that writes nothing ends as an input/output error rather
          // than looping forever.
          ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return os_error_text(n < 0 ? errno : EIO);
          at += static_cast<std::size_t>(n);
        }
        return {};
      },
      file);
  if (!error.empty()) return Answer::fail(error);
  // Only now that the new file stands is the temporary one deleted; a failure above returns
  // earlier and leaves it in place for another try.
  drop_temp_screenshot(app);
  std::string path = page_path(file);
  emit_json(app, "screenshot-saved", path);
  app.desktop().close_screenshot_overlays();
  return Answer::ok(path);
}

Answer open_folder() {
  // Created if need be, so that there is a folder to open even before the first screenshot.
  auto dir = ensure_screenshots_dir();
  if (!dir.ok()) return Answer::fail(dir.error);
  // The inner list is the argument vector, which begins with the program's own name. The path is
  // an argument of its own, so spaces in it need no quoting.
  if (int error = start_unwaited({"xdg-open", {"xdg-open", dir.path.native()}})) return Answer::fail(os_error_text(error));
  return Answer::ok();
}

std::optional<fs::path> temp_path(App& app) {
  auto& state = app.state<ScreenshotState>();
  std::lock_guard lock(state.mutex);
  // Returns a copy, so the caller can use it after the lock is released.
  return state.temp_path;
}

Answer temp_data_url(App& app) {
  auto& state = app.state<ScreenshotState>();
  // Held through the file read as well: drop_temp_screenshot needs the same lock to take the path,
  // so it cannot delete the file halfway through.
  std::lock_guard lock(state.mutex);
  if (!state.temp_path) return Answer::fail(kNoTemp);
  std::string ext = state.temp_path->extension().native();
  // The extension decides, in lower case only; anything but .webp and .bmp is sent as PNG.
  std::string type = ext == ".webp" ? "image/webp" : ext == ".bmp" ? "image/bmp" : "image/png";
  return data_url_of(*state.temp_path, type);
}

// Decodes only for the message. The dispatcher runs this on the argument before the handler, which
// is why save_region can ignore the result of its own decoding.
std::optional<std::string> check_selection(const Json& value) {
  RegionSelection ignored;
  return decode_selection(value, ignored);
}

}  // namespace

// The table the commands are dispatched from: name, mode, arguments, handler. The argument names
// in a row must match those its handler asks for. The thumbnail is marked Blocking and the prepare
// step Async; the other rows are Sync.
std::vector<CommandRow> screenshot_commands() {
  using K = ArgKind;
  return {
      {"prepare_region_screenshot", Mode::Async, {}, [](App& app, const Args&) { return prepare(app); }},
      {"save_region_screenshot", Mode::Sync, {{"selection", K::Object, check_selection}},
       [](App& app, const Args& a) { return save_region(app, a.object("selection")); }},
      {"cancel_region_screenshot", Mode::Sync, {}, [](App& app, const Args&) { return cancel_region(app); }},
      {"list_screenshots", Mode::Sync, {}, [](App&, const Args&) { return list(kListedScreenshots); }},
      {"get_screenshots_size", Mode::Sync, {}, [](App&, const Args&) { return size(); }},
      {"screenshot_data_url", Mode::Sync, {{"path", K::Text}}, [](App&, const Args& a) { return data_url(a.text("path")); }},
      {"screenshot_thumbnail", Mode::Blocking, {{"path", K::Text}, {"width", K::SmallNumber}, {"height", K::SmallNumber}},
       [](App&, const Args& a) { return thumbnail_data_url(a.text("path"), a.number("width"), a.number("height")); }},
      {"delete_screenshot", Mode::Sync, {{"path", K::Text}}, [](App&, const Args& a) { return remove(a.text("path")); }},
      {"save_annotated_screenshot", Mode::Sync, {{"path", K::Text}, {"dataUrl", K::Text}},
       [](App&, const Args& a) { return save_annotated(a.text("path"), a.text("dataUrl")); }},
      {"save_screenshot_from_dataurl", Mode::Sync, {{"dataUrl", K::Text}},
       [](App& app, const Args& a) { return save_from_data_url(app, a.text("dataUrl")); }},
      {"open_screenshots_folder", Mode::Sync, {}, [](App&, const Args&) { return open_folder(); }},
      {"get_temp_screenshot_path", Mode::Sync, {},
       [](App& app, const Args&) {
         // Tested and used on one copy, so a cancel in between cannot empty it.
         auto path = temp_path(app);
         return path ? Answer::ok(page_path(*path)) : Answer::fail(kNoTemp);
       }},
      {"get_temp_screenshot_data_url", Mode::Sync, {}, [](App& app, const Args&) { return temp_data_url(app); }},
  };
}

}  // namespace brivane
