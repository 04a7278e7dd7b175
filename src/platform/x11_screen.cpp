// The screen through Xlib: XRandR monitors, the root window, and captures through MIT-SHM with
// XGetImage as the fallback. Each call opens a connection of its own, so that no thread shares
// an Xlib connection with GDK's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <mutex>
#include <set>

#include "platform/screen.hpp"

namespace brivane {

namespace {

// Xlib's error handler is one for the whole process, and its default ends the program. Ours is
// put in front once: an error on one of our connections is noted for the thread that waits on
// it (Xlib calls the handler in the thread that reads the reply); any other goes on to the
// handler that was there before (GDK's in the windowed program).
std::mutex connections_mutex;
std::set<Display*> our_connections;
XErrorHandler previous_handler = nullptr;
thread_local int pending_error = 0;

int on_x_error(Display* display, XErrorEvent* event) {
  bool ours;
  {
    std::lock_guard lock(connections_mutex);
    ours = our_connections.count(display) > 0;
  }
  if (ours) {
    if (!pending_error) pending_error = event->error_code ? event->error_code : -1;
    return 0;
  }
  return previous_handler ? previous_handler(display, event) : 0;
}

class Connection {
 public:
  Connection() {
    static std::once_flag installed;
    std::call_once(installed, [] { previous_handler = XSetErrorHandler(on_x_error); });
    display_ = XOpenDisplay(nullptr);
    if (display_) {
      std::lock_guard lock(connections_mutex);
      our_connections.insert(display_);
    }
  }
  ~Connection() {
    if (!display_) return;
    XSync(display_, False);
    pending_error = 0;
    {
      std::lock_guard lock(connections_mutex);
      our_connections.erase(display_);
    }
    XCloseDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  // Waits for the server to have handled every request; true when none of them failed.
  bool sync_ok() {
    XSync(display_, False);
    bool ok = pending_error == 0;
    pending_error = 0;
    return ok;
  }

 private:
  Display* display_ = nullptr;
};

constexpr const char* kNoDisplay = "Cannot open the X display";

// Pixels in Xlib's or the shared segment's memory, converted in place; frees what it holds.
class XScreenImage final : public ScreenImage {
 public:
  std::unique_ptr<Connection> connection;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool shm_attached = false;

  ~XScreenImage() override {
    if (image) {
      if (shm.shmaddr) image->data = nullptr;  // the segment is not Xlib's to free
      XDestroyImage(image);
    }
    if (shm_attached) XShmDetach(connection->display(), &shm);
    if (connection) connection->sync_ok();
    if (shm.shmaddr) shmdt(shm.shmaddr);
  }
};

int shift_of(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Turns the image's pixels into opaque RGBA in place; false when its format is not 32 bits a pixel.
bool to_rgba(XImage* image) {
  if (image->bits_per_pixel != 32) return false;
  auto w = static_cast<std::size_t>(image->width);
  for (int row = 0; row < image->height; ++row) {
    auto* p = reinterpret_cast<std::uint8_t*>(image->data) + static_cast<std::size_t>(row) * image->bytes_per_line;
    if (image->byte_order == LSBFirst && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
        image->blue_mask == 0xff) {
      bgrx_to_rgba(p, w);
      continue;
    }
    int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
    for (std::size_t i = 0; i < w; ++i, p += 4) {
      std::uint32_t v = image->byte_order == LSBFirst
                            ? p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24
                            : static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
      p[0] = static_cast<std::uint8_t>((v & image->red_mask) >> rs);
      p[1] = static_cast<std::uint8_t>((v & image->green_mask) >> gs);
      p[2] = static_cast<std::uint8_t>((v & image->blue_mask) >> bs);
      p[3] = 255;
    }
  }
  return true;
}

Capture finish(std::unique_ptr<XScreenImage> held) {
  if (!to_rgba(held->image)) return {nullptr, "Unsupported screen pixel format"};
  held->width = static_cast<std::uint32_t>(held->image->width);
  held->height = static_cast<std::uint32_t>(held->image->height);
  held->stride = static_cast<std::size_t>(held->image->bytes_per_line);
  held->pixels = reinterpret_cast<std::uint8_t*>(held->image->data);
  return {std::move(held), {}};
}

// Through a shared memory segment; nothing when the server or this system cannot share one (a
// remote display, another IPC namespace), so that the caller falls back to XGetImage.
std::unique_ptr<XScreenImage> capture_shm(std::unique_ptr<Connection>& connection, std::int32_t x, std::int32_t y,
                                          std::uint32_t width, std::uint32_t height) {
  Display* d = connection->display();
  if (!XShmQueryExtension(d)) return nullptr;
  auto held = std::make_unique<XScreenImage>();
  int screen = DefaultScreen(d);
  held->image = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                                nullptr, &held->shm, width, height);
  if (!held->image) return nullptr;
  std::size_t bytes = static_cast<std::size_t>(held->image->bytes_per_line) * height;
  held->shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (held->shm.shmid < 0) {
    XDestroyImage(held->image);
    held->image = nullptr;
    return nullptr;
  }
  void* at = shmat(held->shm.shmid, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    shmctl(held->shm.shmid, IPC_RMID, nullptr);
    held->image->data = nullptr;
    return nullptr;
  }
  held->shm.shmaddr = held->image->data = static_cast<char*>(at);
  held->shm.readOnly = False;
  held->connection = std::move(connection);
  bool attached = XShmAttach(d, &held->shm) && held->connection->sync_ok();
  // Marked for removal now: the segment goes when both sides have let go of it.
  shmctl(held->shm.shmid, IPC_RMID, nullptr);
  if (!attached) {
    connection = std::move(held->connection);
    return nullptr;
  }
  held->shm_attached = true;
  if (!XShmGetImage(d, DefaultRootWindow(d), held->image, x, y, AllPlanes) || !held->connection->sync_ok()) {
    // Detach first, then hand the connection back for the fallback.
    XShmDetach(d, &held->shm);
    held->shm_attached = false;
    held->connection->sync_ok();
    connection = std::move(held->connection);
    return nullptr;
  }
  return held;
}

Capture capture(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, bool use_shm) {
  auto connection = std::make_unique<Connection>();
  if (!connection->display()) return {nullptr, kNoDisplay};
  if (use_shm)
    if (auto held = capture_shm(connection, x, y, width, height)) return finish(std::move(held));
  Display* d = connection->display();
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, width, height, AllPlanes, ZPixmap);
  bool ok = connection->sync_ok();
  if (!image || !ok) {
    if (image) XDestroyImage(image);
    return {nullptr, "XGetImage failed"};
  }
  auto held = std::make_unique<XScreenImage>();
  held->image = image;
  held->connection = std::move(connection);
  return finish(std::move(held));
}

}  // namespace

void bgrx_to_rgba(std::uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, pixels += 4) {
    std::uint32_t v;
    std::memcpy(&v, pixels, 4);
    // Little-endian: byte 0 is the low byte.
    v = ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | 0xff000000u;
    std::memcpy(pixels, &v, 4);
  }
}

MonitorList x11_monitors() {
  Connection connection;
  Display* d = connection.display();
  if (!d) return {{}, kNoDisplay};
  MonitorList out;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
    if (!connection.sync_ok()) {
      if (list) XRRFreeMonitors(list);
      return {{}, "XRRGetMonitors failed"};
    }
    for (int i = 0; i < count; ++i) {
      if (list[i].width <= 0 || list[i].height <= 0) continue;
      out.monitors.push_back({list[i].x, list[i].y, static_cast<std::uint32_t>(list[i].width),
                              static_cast<std::uint32_t>(list[i].height), 1.0, list[i].primary != 0});
    }
    if (list) XRRFreeMonitors(list);
    return out;
  }
  // A server without RandR 1.5: the root window is the one monitor.
  int screen = DefaultScreen(d);
  out.monitors.push_back({0, 0, static_cast<std::uint32_t>(DisplayWidth(d, screen)),
                          static_cast<std::uint32_t>(DisplayHeight(d, screen)), 1.0, true});
  return out;
}

VirtualScreen x11_virtual_screen() {
  Connection connection;
  Display* d = connection.display();
  if (!d) return {0, 0, 0, 0, kNoDisplay};
  int screen = DefaultScreen(d);
  return {0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen), {}};
}

Capture x11_capture(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  return capture(x, y, width, height, true);
}

Capture x11_capture_without_shm(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  return capture(x, y, width, height, false);
}

}  // namespace brivane
