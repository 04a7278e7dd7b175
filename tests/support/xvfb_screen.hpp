#pragma once
// An X server of a test's own (Xvfb) with a known picture on its root window and monitors set
// through XRandR, for capture tests and benchmarks.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace brivane::testing {

// The test pattern: every pixel of a 4096 x 4096 area differs from every other.
inline void pattern_pixel(int x, int y, std::uint8_t rgb[3]) {
  rgb[0] = static_cast<std::uint8_t>(x & 255);
  rgb[1] = static_cast<std::uint8_t>(y & 255);
  rgb[2] = static_cast<std::uint8_t>(((x >> 8) & 15) | (((y >> 8) & 15) << 4));
}

struct TestMonitor {
  int x, y, width, height;
};

class XvfbScreen {
  struct StartLock {
    int fd = ::open("/tmp/.brivane-xvfb-start.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    StartLock() {
      if (fd >= 0) ::flock(fd, LOCK_EX);
    }
    ~StartLock() {
      if (fd >= 0) ::close(fd);
    }
  };

 public:
  // Starts Xvfb with one screen of width x height at 24 bits: on BRIVANE_TEST_DISPLAY when it is
  // set (":57"), else on a free display that Xvfb chooses itself.
  // A server that already answers on BRIVANE_TEST_DISPLAY is used as it is (the suites' test
  // processes then share it: they all paint the same picture and set the same monitors).
  XvfbScreen(int width, int height) : width_(width), height_(height) {
    if (const char* fixed = std::getenv("BRIVANE_TEST_DISPLAY"); fixed && *fixed) {
      if ((x_ = XOpenDisplay(fixed))) {
        display_ = fixed;
        return;
      }
    }
    // Servers that choose their display at the same time can take each other's socket file: the
    // test processes start theirs one at a time, each holding this lock until its server answers.
    StartLock lock;
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
    const char* fixed = std::getenv("BRIVANE_TEST_DISPLAY");
    std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      std::string fd = std::to_string(ready[1]);
      std::vector<std::string> args = {"Xvfb"};
      if (fixed && *fixed) args.push_back(fixed);
      else args.insert(args.end(), {"-displayfd", fd});
      args.insert(args.end(), {"-screen", "0", size, "-nolisten", "tcp", "-noreset"});
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execvp("Xvfb", argv.data());
      ::_exit(127);
    }
    ::close(ready[1]);
    if (fixed && *fixed) {
      display_ = fixed;
    } else {
      // The number and its newline come in two writes: the server ends if the pipe is closed
      // between them, so it is read to the newline.
      std::string number;
      char c;
      while (number.size() < 16 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
      if (!number.empty()) display_ = ":" + number;
    }
    ::close(ready[0]);
    for (int i = 0; i < 600 && !display_.empty() && !x_; ++i) {
      x_ = XOpenDisplay(display_.c_str());
      if (!x_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!x_) {
      if (pid_ > 0) ::kill(pid_, SIGTERM), ::waitpid(pid_, nullptr, 0);
      throw std::runtime_error("Xvfb did not start" + (display_.empty() ? std::string() : " on " + display_));
    }
  }

  ~XvfbScreen() {
    if (x_) XCloseDisplay(x_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  XvfbScreen(const XvfbScreen&) = delete;
  XvfbScreen& operator=(const XvfbScreen&) = delete;

  const std::string& display() const { return display_; }

  // Paints the pattern (or `pixel`'s picture) as the root window's background.
  void paint_root(const std::function<void(int, int, std::uint8_t*)>& pixel = pattern_pixel) {
    Window root = DefaultRootWindow(x_);
    int screen = DefaultScreen(x_);
    std::vector<char> data(static_cast<std::size_t>(width_) * height_ * 4);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        std::uint8_t rgb[3];
        pixel(x, y, rgb);
        char* p = data.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
        p[0] = static_cast<char>(rgb[2]);
        p[1] = static_cast<char>(rgb[1]);
        p[2] = static_cast<char>(rgb[0]);
        p[3] = 0;
      }
    Pixmap pixmap = XCreatePixmap(x_, root, width_, height_, 24);
    XImage* image = XCreateImage(x_, DefaultVisual(x_, screen), 24, ZPixmap, 0, data.data(), width_, height_, 32, 0);
    GC gc = XCreateGC(x_, pixmap, 0, nullptr);
    XPutImage(x_, pixmap, gc, image, 0, 0, 0, 0, width_, height_);
    image->data = nullptr;
    XDestroyImage(image);
    XFreeGC(x_, gc);
    XSetWindowBackgroundPixmap(x_, root, pixmap);
    XClearWindow(x_, root);
    XFreePixmap(x_, pixmap);
    XSync(x_, False);
  }

  // Replaces the server's monitors with these; the first takes the screen's output, so that the
  // automatic monitor of the whole screen goes away, and is the primary one.
  void set_monitors(const std::vector<TestMonitor>& monitors) {
    Window root = DefaultRootWindow(x_);
    // Checked and set under a server grab: test processes that share a server set them once.
    XGrabServer(x_);
    int count = 0;
    XRRMonitorInfo* current = XRRGetMonitors(x_, root, True, &count);
    bool same = count == static_cast<int>(monitors.size());
    for (int i = 0; same && i < count; ++i)
      same = current[i].x == monitors[i].x && current[i].y == monitors[i].y && current[i].width == monitors[i].width &&
             current[i].height == monitors[i].height;
    if (current) XRRFreeMonitors(current);
    if (same) {
      XUngrabServer(x_);
      XSync(x_, False);
      return;
    }
    XRRScreenResources* resources = XRRGetScreenResources(x_, root);
    RROutput output = resources && resources->noutput > 0 ? resources->outputs[0] : None;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      bool first = i == 0 && output != None;
      XRRMonitorInfo* info = XRRAllocateMonitor(x_, first ? 1 : 0);
      std::string name = "TEST-" + std::to_string(i);
      info->name = XInternAtom(x_, name.c_str(), False);
      info->primary = i == 0;
      info->automatic = False;
      info->x = monitors[i].x;
      info->y = monitors[i].y;
      info->width = monitors[i].width;
      info->height = monitors[i].height;
      info->mwidth = monitors[i].width / 4;
      info->mheight = monitors[i].height / 4;
      if (first) info->outputs[0] = output;
      XRRSetMonitor(x_, root, info);
      XRRFreeMonitors(info);
    }
    if (resources) XRRFreeScreenResources(resources);
    XUngrabServer(x_);
    XSync(x_, False);
  }

  Display* connection() const { return x_; }

 private:
  int width_, height_;
  pid_t pid_ = -1;
  std::string display_;
  Display* x_ = nullptr;
};

}  // namespace brivane::testing
