#pragma once
// The windows that show the program's own pages: window "main" and the screenshot overlays.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/gtk/gtk_desktop.hpp"

namespace brivane {

struct GtkDesktop::PageView {
  GtkDesktop* owner;
  std::string label;
  std::string window_label;
  WebKitWebView* view = nullptr;
};

// One overlay window of region capture: a borderless window exactly on its monitor with the
// overlay page, and, where no compositor blends the window, the monitor's image beneath the page.
struct GtkDesktop::OverlayView {
  PageView page;
  GtkWidget* window = nullptr;
  cairo_surface_t* backdrop = nullptr;
  bool closing = false;  // we close it: not a cancel by the user
  ~OverlayView() {
    if (backdrop) cairo_surface_destroy(backdrop);
  }
};

}  // namespace brivane
