// Reveal of a file in its folder: the file manager's ShowItems over D-Bus when one answers, else
// the folder opened with xdg-open (never through a shell).
#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "platform/gtk/gtk_desktop.hpp"
#include "platform/process.hpp"
#include "shell/app_data.hpp"

namespace brivane {

namespace {

bool show_items(const std::string& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  bool shown = false;
  if (uri) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    shown = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    g_free(uri);
  }
  g_object_unref(bus);
  return shown;
}

}  // namespace

std::optional<std::string> GtkDesktop::reveal_item(const std::string& path) {
  std::error_code ec;
  std::filesystem::path file = std::filesystem::absolute(path, ec);
  if (ec || !std::filesystem::exists(file, ec)) return "The path does not exist: " + path;
  if (show_items(file.native())) return std::nullopt;
  std::filesystem::path folder = std::filesystem::is_directory(file, ec) ? file : file.parent_path();
  int error = 0;
  auto process = Process::start({"xdg-open", {"xdg-open", folder.native()}}, error);
  if (!process) return os_error_text(error);
  // Not waited for; reaped when it ends.
  std::thread([p = std::shared_ptr<Process>(std::move(process))] { p->wait(); }).detach();
  return std::nullopt;
}

}  // namespace brivane
