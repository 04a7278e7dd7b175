#pragma once
// The front end's files, built into the program (the table is generated at build time).
#include <cstddef>
#include <string_view>
#include <vector>

namespace brivane {

struct Asset {
  const char* path;           // begins with "/"
  const unsigned char* data;  // followed by one zero byte
  std::size_t size;
};

// Every embedded file, sorted by path.
const std::vector<Asset>& embedded_assets();

// The file at this path; "/" and paths that name no file give "/index.html" (the page routes
// itself). Null only when the build embedded no index.html.
const Asset* find_asset(std::string_view path);

// The MIME type for a path, from its extension.
const char* asset_mime_type(std::string_view path);

}  // namespace brivane
