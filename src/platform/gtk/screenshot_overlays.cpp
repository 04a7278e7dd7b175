// Region capture's overlay windows: one borderless window per monitor with the overlay page,
// placed by us rather than a window manager (override-redirect), so that it lies exactly on its
// monitor; the last one built takes the keyboard, so that Escape reaches it.
#include <gdk/gdkkeysyms.h>

#include <cstring>
#include <future>

#include "platform/gtk/page_views.hpp"
#include "shell/app.hpp"
#include "shell/dispatch.hpp"
#include "shell/guarded.hpp"

namespace brivane {

namespace {

constexpr auto kLoopWait = std::chrono::seconds(30);

// The monitor's pixels as a surface cairo paints (RGB24: blue, green, red, spare on this host).
cairo_surface_t* backdrop_surface(const ScreenImage& image, double scale) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(image.width), static_cast<int>(image.height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    unsigned char* out = data + static_cast<std::size_t>(row) * stride;
    std::memcpy(out, image.pixels + row * image.stride, static_cast<std::size_t>(image.width) * 4);
    bgrx_to_rgba(out, image.width);  // the same swap turns RGBA back into blue, green, red
  }
  cairo_surface_mark_dirty(surface);
  cairo_surface_set_device_scale(surface, scale, scale);
  return surface;
}

gboolean paint_backdrop(GtkWidget*, cairo_t* cr, gpointer p) {
  auto* overlay = static_cast<GtkDesktop::OverlayView*>(p);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (overlay->backdrop) cairo_set_source_surface(cr, overlay->backdrop, 0, 0);
  else cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;  // the page is drawn above
}

void take_keyboard(GtkWidget* window, int attempts_left) {
  GdkWindow* w = gtk_widget_get_window(window);
  if (!w) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  if (gdk_seat_grab(seat, w, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr, nullptr, nullptr) ==
      GDK_GRAB_SUCCESS)
    return;
  if (attempts_left <= 0) return;
  // Not viewable yet, or another program holds the keyboard a moment longer: try again shortly.
  g_object_ref(window);
  auto* state = new std::pair<GtkWidget*, int>(window, attempts_left - 1);
  g_timeout_add(20, +[](gpointer p) -> gboolean {
    auto* s = static_cast<std::pair<GtkWidget*, int>*>(p);
    if (gtk_widget_get_realized(s->first)) take_keyboard(s->first, s->second);
    g_object_unref(s->first);
    delete s;
    return G_SOURCE_REMOVE;
  }, state);
}

}  // namespace

bool GtkDesktop::run_on_loop(std::function<void()> job, std::chrono::milliseconds timeout) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  ui_.post([job = std::move(job), done] {
    run_guarded("desktop job", job);
    done->set_value();
  });
  return finished.wait_for(timeout) == std::future_status::ready;
}

MonitorList GtkDesktop::monitors() {
  MonitorList list = x11_monitors();
  if (!list.error.empty() || list.monitors.empty()) return list;
  // GDK's window scale: one factor for every monitor on X11.
  auto scale = std::make_shared<int>(1);
  run_on_loop([scale] { *scale = gdk_window_get_scale_factor(gdk_get_default_root_window()); }, kLoopWait);
  for (auto& m : list.monitors) m.scale = *scale > 0 ? *scale : 1;
  return list;
}

std::string GtkDesktop::open_screenshot_overlays(const std::vector<OverlayWindow>& windows) {
  if (windows.empty()) return {};
  auto composited = std::make_shared<bool>(true);
  if (!run_on_loop([composited] { *composited = gdk_screen_is_composited(gdk_screen_get_default()); }, kLoopWait))
    return "The overlay windows could not be opened: the window loop did not answer";
  // Without a compositor an RGBA window is not blended with what lies beneath it: each window
  // shows its monitor as it was just before the windows opened, under the transparent page.
  auto backdrops = std::make_shared<std::vector<std::unique_ptr<ScreenImage>>>();
  for (const auto& w : windows) {
    if (*composited) {
      backdrops->push_back(nullptr);
      continue;
    }
    auto shot = x11_capture(w.monitor.x, w.monitor.y, w.monitor.width, w.monitor.height);
    backdrops->push_back(std::move(shot.image));
  }
  auto result = std::make_shared<std::string>();
  bool ran = run_on_loop(
      [this, windows, backdrops, result] {
        for (std::size_t i = 0; i < windows.size(); ++i) {
          *result = build_overlay(windows[i], std::move((*backdrops)[i]), i + 1 == windows.size());
          if (!result->empty()) break;
        }
      },
      kLoopWait);
  if (!ran) return "The overlay windows could not be opened: the window loop did not answer";
  return *result;
}

void GtkDesktop::close_screenshot_overlays() {
  run_on_loop([this] { destroy_overlays(); }, kLoopWait);
}

std::string GtkDesktop::build_overlay(const OverlayWindow& spec, std::unique_ptr<ScreenImage> backdrop, bool grab) {
  if (!web_context_ || !channels_) return "The overlay window could not be created: the desktop has not started";
  auto owned = std::make_unique<OverlayView>();
  OverlayView* overlay = owned.get();
  overlay->page = PageView{this, spec.label, spec.label, nullptr};
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  if (!window) return "The overlay window could not be created";
  overlay->window = window;
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, spec.title.c_str());
  gtk_window_set_resizable(w, FALSE);
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_keep_above(w, TRUE);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, rgba);
  gtk_widget_set_app_paintable(window, TRUE);
  int x = static_cast<int>(spec.logical_x), y = static_cast<int>(spec.logical_y);
  int width = std::max(1, static_cast<int>(spec.logical_width)), height = std::max(1, static_cast<int>(spec.logical_height));
  gtk_window_move(w, x, y);
  gtk_window_set_default_size(w, width, height);
  gtk_widget_set_size_request(window, width, height);
  if (backdrop) overlay->backdrop = backdrop_surface(*backdrop, spec.monitor.scale > 0 ? spec.monitor.scale : 1);

  WebKitWebView* view = new_page_view(overlay->page);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect(window, "draw", G_CALLBACK(paint_backdrop), overlay);
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer p) -> gboolean {
                     if (event->keyval != GDK_KEY_Escape) return FALSE;
                     // Escape cancels whichever element of the page has the focus.
                     auto* self = static_cast<GtkDesktop*>(p);
                     if (!self->app_) return TRUE;
                     Invocation inv;
                     inv.name = "cancel_region_screenshot";
                     inv.respond = [](bool, const std::string&) {};
                     dispatch(*self->app_, std::move(inv));
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* overlay = static_cast<OverlayView*>(p);
                     overlay->page.owner->overlay_gone(overlay);
                   }),
                   overlay);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   window);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
                     if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(v);
                   }),
                   nullptr);
  overlays_.push_back(std::move(owned));
  remember_labels();
  webkit_web_view_load_uri(view, (std::string(kPageOrigin) + spec.url).c_str());
  gtk_widget_show_all(window);
  if (grab) {
    gtk_widget_grab_focus(GTK_WIDGET(view));
    gdk_display_sync(gtk_widget_get_display(window));
    take_keyboard(window, 50);
  }
  return {};
}

void GtkDesktop::destroy_overlays() {
  std::vector<OverlayView*> open;
  for (auto& o : overlays_) open.push_back(o.get());
  if (open.empty()) return;
  for (auto* o : open) {
    o->closing = true;
    gtk_widget_destroy(o->window);  // overlay_gone takes it off the list
  }
  // Back from the server: the windows are off the screen before anyone copies it.
  gdk_display_sync(gdk_display_get_default());
}

void GtkDesktop::overlay_gone(OverlayView* overlay) {
  // The page's calls may no longer reach this record.
  if (overlay->page.view)
    if (auto* content = webkit_web_view_get_user_content_manager(overlay->page.view))
      g_signal_handlers_disconnect_by_data(content, &overlay->page);
  auto it = std::find_if(overlays_.begin(), overlays_.end(), [&](auto& o) { return o.get() == overlay; });
  if (it == overlays_.end()) return;
  std::shared_ptr<OverlayView> gone(std::move(*it));
  overlays_.erase(it);
  remember_labels();
  // Freed once the window's destruction has run its course.
  ui_.post([gone] {});
  if (gone->closing || !app_) return;
  // Closed from outside (the window manager, the page, the server): a cancel, so that the panel
  // stops waiting and the other overlays go too.
  Invocation inv;
  inv.name = "cancel_region_screenshot";
  inv.respond = [](bool, const std::string&) {};
  dispatch(*app_, std::move(inv));
}

}  // namespace brivane
