/*
 * Finds the embedded front-end file for a requested path, falling back to the index page, and
 * names the MIME type for a path.
 */
#include "platform/gtk/assets.hpp"

#include <algorithm>
#include <string>

namespace brivane {

namespace {

// The binary search relies on the table being sorted by the same byte order as string_view's "<".
// The result points into the table.
const Asset* exact(std::string_view path) {
  const auto& table = embedded_assets();
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const Asset& a, std::string_view p) { return std::string_view(a.path) < p; });
  if (it != table.end() && std::string_view(it->path) == path) return &*it;
  return nullptr;
}

}  // namespace

const Asset* find_asset(std::string_view path) {
  // "/app.js?v=2" is looked up as "/app.js".
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  if (!path.empty() && path != "/")
    if (const Asset* a = exact(path)) return a;
  return exact("/index.html");
}

// The path is taken as it is, so pass the found asset's path: "/settings", answered with
// index.html, has no extension and would give application/octet-stream.
const char* asset_mime_type(std::string_view path) {
  static const std::pair<std::string_view, const char*> types[] = {
      {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},        {".map", "application/json"},
  };
  for (const auto& [ext, type] : types)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  return "application/octet-stream";
}

}  // namespace brivane
