#pragma once
// Shared pieces of the fuzz targets: a failed property ends the run with its reason (libFuzzer then
// saves the input that broke it), and a private data folder for targets that touch files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace brivane::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

#define FUZZ_CHECK(cond, detail)            \
  do {                                      \
    if (!(cond)) ::brivane::fuzz::fail(#cond, (detail)); \
  } while (0)

// Points XDG_DATA_HOME and HOME at a fresh temporary folder, removed when the process ends
// normally, so that nothing a target writes reaches the user's data. Returns the folder.
inline const std::filesystem::path& private_data_home() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brivane-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fail("mkdtemp");
    ::setenv("XDG_DATA_HOME", tmpl.c_str(), 1);
    ::setenv("HOME", tmpl.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(private_data_home(), ec);
    });
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

}  // namespace brivane::fuzz
