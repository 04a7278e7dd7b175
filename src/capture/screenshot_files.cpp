/*
 * Keeps screenshots as files in one folder under the application's data: finds the folder, names,
 * lists and measures the files, checks paths against it, and converts between bytes and base64
 * data URLs. Listing and measuring share one walk, each_screenshot. New files go through
 * save_new_screenshot, which fills a hidden temporary file and then gives it a name nobody holds.
 * Functions that return a string return the error, empty on success, and pass their result through
 * `out`.
 */
#include "capture/screenshot_files.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>

#include "shell/json_describe.hpp"
#include "shell/text_utf8.hpp"

namespace brivane {

namespace fs = std::filesystem;

// Only builds the path. Callers that are about to write use ensure_screenshots_dir, and readers
// cope with a missing folder.
PathResult screenshots_dir() {
  auto data = app_data_dir();
  if (!data.ok()) return data;
  return {data.path / "screenshots", {}};
}

PathResult ensure_screenshots_dir() {
  auto dir = screenshots_dir();
  if (!dir.ok()) return dir;
  if (auto e = create_app_dirs(dir.path); !e.empty()) return {{}, e};
  return dir;
}

std::uint64_t clock_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge number.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::string screenshot_file_name(std::uint64_t ms) { return "screenshot_" + std::to_string(ms) + ".png"; }

bool is_screenshot_name(std::string_view name) {
  // The length is tested first, so the suffix and the first character exist. Hidden names are left
  // out, so \".png\" alone does not count.
  return name.size() >= 4 && name.substr(name.size() - 4) == ".png" && name.front() != '.';
}

std::string page_path(const fs::path& path) {
  std::string text = lossy_utf8(path.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string screenshot_info_json(const ScreenshotInfo& info) {
  return "{\"path\":" + json_text(nlohmann::json(info.path)) + ",\"filename\":" +
         json_text(nlohmann::json(info.filename)) + ",\"created_at\":" + std::to_string(info.created_at) + "}";
}

namespace {

std::uint64_t mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  // Whole milliseconds: 12 s and 345678901 ns give 12345. Times before 1970 were returned as 0
  // above, since the cast would wrap them.
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

// Calls `each` with the name and status of every screenshot entry; entries that cannot be read
// are skipped. The system's text when the folder cannot be listed; `missing` when it is not there.
std::string each_screenshot(const fs::path& dir, bool& missing,
                            const std::function<void(const std::string&, const struct stat&)>& each) {
  missing = false;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) {
      // Not an error: the text stays empty, so list_screenshots gives an empty list and
      // screenshots_size gives 0.
      missing = true;
      return {};
    }
    return os_error_text(ec.value());
  }
  // Stepped by hand because a range-for would throw on a read error. Here an error ends the walk,
  // and the entries met so far stand.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    if (!is_screenshot_name(name)) continue;
    struct stat st{};
    // Follows links. An entry deleted since the folder was read, or a link that leads nowhere, is
    // passed over.
    if (::stat(it->path().c_str(), &st) != 0) continue;
    each(name, st);
  }
  return {};
}

}  // namespace

std::string list_screenshots(const fs::path& dir, std::size_t limit, std::vector<ScreenshotInfo>& out) {
  out.clear();
  bool missing = false;
  auto error = each_screenshot(dir, missing, [&](const std::string& name, const struct stat& st) {
    out.push_back({page_path(dir / name), lossy_utf8(name), mtime_ms(st)});
  });
  if (!error.empty()) return error;
  // Newest first, and files of the same millisecond keep the order of the walk. The cut to `limit`
  // must follow the sort, or recent files could be lost.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  if (out.size() > limit) out.resize(limit);
  return {};
}

std::string screenshots_size(const fs::path& dir, std::uint64_t& out) {
  out = 0;
  bool missing = false;
  return each_screenshot(dir, missing, [&](const std::string&, const struct stat& st) {
    // A listing's size, as the listing reports it: regular files only count their bytes.
    if (S_ISREG(st.st_mode)) out += static_cast<std::uint64_t>(st.st_size);
  });
}

// Both paths are made canonical first, so links and \"..\" are resolved before the comparison. A
// path that does not exist fails here too, and `out` is set only on success.
std::string check_inside(const fs::path& dir, const std::string& given, fs::path& out) {
  std::error_code ec;
  fs::path folder = fs::canonical(dir, ec);
  if (ec) return "Path is outside the screenshots folder";
  fs::path target = fs::canonical(fs::path(given), ec);
  if (ec) return "Path is outside the screenshots folder";
  auto f = folder.begin(), t = target.begin();
  // Compared part by part, not as text: /data/shots-old begins with the letters of /data/shots but
  // is not inside it.
  for (; f != folder.end(); ++f, ++t)
    if (t == target.end() || *t != *f) return "Path is outside the screenshots folder";
  if (t == target.end()) return "Path is outside the screenshots folder";  // the folder itself
  out = target;
  return {};
}

std::string encode_base64(std::string_view bytes) {
  // Four characters for every three bytes begun: 5 bytes take 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  std::size_t at = 0;
  // In slices, so that no count passes what an int holds.
  constexpr std::size_t slice = 3 << 20;
  // The slice is a multiple of 3, so padding can appear only at the very end. EVP_EncodeBlock also
  // writes a zero byte after its characters: the next slice overwrites it, and the last one falls
  // on the string's own terminator.
  for (std::size_t i = 0; i < bytes.size(); i += slice) {
    std::size_t n = std::min(slice, bytes.size() - i);
    at += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                                   reinterpret_cast<const unsigned char*>(bytes.data() + i),
                                                   static_cast<int>(n)));
  }
  out.resize(at);
  return out;
}

std::string decode_base64(std::string_view text, std::string& out) {
  // EVP_DecodeBlock trims white space at both ends and counts padding as zero bytes: the
  // alphabet, the length and the padding are checked here, the decoding is OpenSSL's.
  auto is_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  if (text.size() % 4 != 0) return "Invalid base64: the length is not a multiple of 4";
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Only the last one or two characters may be padding, so \"A===\" is refused at offset 1.
  for (std::size_t i = 0; i < text.size() - padding; ++i)
    if (!is_alphabet(text[i])) return "Invalid base64: invalid symbol at offset " + std::to_string(i);
  if (padding > 0) {
    // The bits that the padding leaves over must be zero.
    auto value = [](char c) -> unsigned {
      if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
      if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
      if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
      return c == '+' ? 62u : 63u;
    };
    unsigned last = value(text[text.size() - 1 - padding]);
    // With one \"=\" three characters carry 18 bits for 16, leaving 2 over; with two, 12 bits for
    // 8, leaving 4. \"QQ==\" passes, since Q is 16, while \"QR==\" is refused, since R is 17. Each
    // byte string thus has one accepted spelling.
    if ((padding == 1 && (last & 0x3)) || (padding == 2 && (last & 0xf)))
      return "Invalid base64: invalid last symbol at offset " + std::to_string(text.size() - 1 - padding);
  }
  out.assign(text.size() / 4 * 3, '\0');
  // A multiple of 4, so no group of characters is split between two calls.
  constexpr std::size_t slice = 4 << 20;
  std::size_t at = 0;
  for (std::size_t i = 0; i < text.size(); i += slice) {
    std::size_t n = std::min(slice, text.size() - i);
    int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                              reinterpret_cast<const unsigned char*>(text.data() + i), static_cast<int>(n));
    if (got < 0) return "Invalid base64";
    at += static_cast<std::size_t>(got);
  }
  // Padding was decoded as zero bytes: \"QQ==\" gives three, and dropping two leaves the single
  // byte.
  out.resize(at - padding);
  return {};
}

std::string decode_png_data_url(std::string_view url, std::string& out) {
  std::string_view prefix = kPngDataUrlPrefix;
  // substr stops at the end of a shorter text, which then simply does not match.
  if (url.substr(0, prefix.size()) != prefix) return "Invalid data URL";
  return decode_base64(url.substr(prefix.size()), out);
}

std::string save_new_screenshot(const fs::path& dir, const std::function<std::string(int fd)>& write, fs::path& out) {
  // In the same folder, so the later rename stays within one file system. The leading dot keeps an
  // unfinished file out of the listing.
  std::string temp = (dir / ".screenshot-XXXXXX").native();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return os_error_text(errno);
  std::string error = write(fd);
  // The bytes are flushed to disk before the file gets its final name, so that a crash does not
  // leave a named but incomplete screenshot.
  if (error.empty() && ::fsync(fd) != 0) error = os_error_text(errno);
  // Closed whether or not the write succeeded; the first error is the one kept.
  if (::close(fd) != 0 && error.empty()) error = os_error_text(errno);
  if (!error.empty()) {
    ::unlink(temp.c_str());
    return error;
  }
  // The new name never replaces a file: two saves within one millisecond take the next number.
  for (std::uint64_t ms = clock_ms();; ++ms) {
    fs::path target = dir / screenshot_file_name(ms);
    // The kernel checks and renames in one step, so no other process can take the name in between.
    // If number 1000 is taken, 1001 is tried next, and the name may run slightly ahead of the
    // clock.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      out = target;
      return {};
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) break;
    // A file system without the exclusive rename: a hard link is just as exclusive.
    if (::link(temp.c_str(), target.c_str()) == 0) {
      ::unlink(temp.c_str());
      out = target;
      return {};
    }
    if (errno == EEXIST) continue;
    break;
  }
  // The text is made before the unlink, which could change errno.
  error = os_error_text(errno);
  ::unlink(temp.c_str());
  return error;
}

}  // namespace brivane
