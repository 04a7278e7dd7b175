#include "shell/app_data.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <random>
#include <system_error>
#include <vector>

namespace brivane {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

PathResult app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && xdg[0] == '/') return {std::filesystem::path(xdg) / kAppIdentifier, {}};
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {{}, "unknown path"};
  return {std::filesystem::path(home) / ".local" / "share" / kAppIdentifier, {}};
}

bool valid_store_key(std::string_view key) {
  if (key.empty()) return false;
  for (unsigned char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string create_app_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  auto data = app_data_dir();
  auto relative = data.ok() ? dir.lexically_normal().lexically_relative(data.path.lexically_normal())
                            : std::filesystem::path();
  bool inside = data.ok() && !relative.empty() && *relative.begin() != "..";
  if (!inside) {
    std::filesystem::create_directories(dir, ec);
    return ec ? os_error_text(ec.value()) : std::string();
  }
  // The data folder's own parents as the system makes them; the rest one by one, private.
  std::filesystem::create_directories(data.path.parent_path(), ec);
  if (ec) return os_error_text(ec.value());
  std::vector<std::filesystem::path> chain = {data.path};
  for (const auto& part : relative)
    if (part != ".") chain.push_back(chain.back() / part);
  for (const auto& at : chain) {
    if (::mkdir(at.c_str(), 0700) != 0) {
      int err = errno;
      if (err != EEXIST) return os_error_text(err);
      if (!std::filesystem::is_directory(at, ec)) return os_error_text(ENOTDIR);
    }
  }
  return {};
}

std::string create_private_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  return errno == EEXIST ? std::string() : os_error_text(errno);
}

PathResult store_file_path(std::string_view key) {
  if (!valid_store_key(key)) return {{}, "Invalid store key"};
  auto dir = app_data_dir();
  if (!dir.ok()) return dir;
  auto store = dir.path / "store";
  if (auto err = create_app_dirs(store); !err.empty()) return {{}, err};
  return {store / (std::string(key) + ".json"), {}};
}

namespace {

// Closes the descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// The path a plain write would land on: symbolic links followed to their (maybe missing) target.
// An empty error on success.
std::string write_target(const std::filesystem::path& path, std::filesystem::path& target) {
  target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};  // created there
      return os_error_text(errno);
    }
    if (!S_ISLNK(st.st_mode)) return {};
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return os_error_text(errno);
    link.resize(static_cast<size_t>(n));
    std::filesystem::path next(link);
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return os_error_text(ELOOP);
}

bool write_all(int fd, std::string_view bytes, int& err) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Reads from the descriptor to its end; more than `max_bytes` sets `over` and stops.
std::string read_to_end(int fd, std::string& out, std::uint64_t max_bytes, bool& over) {
  out.clear();
  over = false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (out.size() + static_cast<size_t>(n) > max_bytes) {
      over = true;
      return {};
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

namespace {

std::string write_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned new_file_mode,
                         bool keep_mode) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::filesystem::path target;
  if (auto err = write_target(path, target); !err.empty()) return err;

  struct stat old;
  bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return os_error_text(errno);
  if (exists) {
    if (S_ISDIR(old.st_mode)) return os_error_text(EISDIR);
    if (!S_ISREG(old.st_mode)) return kNotRegularFile;
    // The same check a plain write makes: the file itself must be writable.
    Fd probe(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (probe.fd < 0) return os_error_text(errno);
  }

  auto dir = target.parent_path();
  // Hidden, and short enough for the longest name the folder takes.
  auto stem = target.filename().string().substr(0, 200);
  auto tmp = (dir.empty() ? std::filesystem::path(".") : dir) / ("." + stem + ".tmp" + std::to_string(rng() % 1000000000));
  // Created as a plain create would be (so the umask applies), then closed to its owner while the
  // bytes go in; the final mode is set once they are all there.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.fd < 0) return os_error_text(errno);
  auto fail = [&tmp](int err) {
    ::unlink(tmp.c_str());
    return os_error_text(err);
  };
  struct stat fresh;
  if (::fstat(fd.fd, &fresh) != 0 || ::fchmod(fd.fd, 0600) != 0) return fail(errno);
  mode_t mode = exists && keep_mode ? (old.st_mode & 07777) : (fresh.st_mode & new_file_mode & 07777);
  int err = 0;
  if (!write_all(fd.fd, bytes, err)) return fail(err);
  if (::fsync(fd.fd) != 0) return fail(errno);
  if (exists && (old.st_uid != fresh.st_uid || old.st_gid != fresh.st_gid)) {
    // Only where allowed: root keeps both, a member of the group keeps the group.
    if (::fchown(fd.fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd.fd, static_cast<uid_t>(-1), old.st_gid);
  }
  if (::fchmod(fd.fd, mode) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  // The rename itself reaches the disk with the folder.
  Fd folder(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd >= 0) (void)::fsync(folder.fd);
  return {};
}

}  // namespace

std::string write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned new_file_mode) {
  return write_atomic(path, bytes, new_file_mode, true);
}

std::string write_private_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_atomic(path, bytes, kPrivateFile, false);
}

std::string read_whole_file(const std::filesystem::path& path, std::string& out, bool* missing) {
  if (missing) *missing = false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) {
    if (missing && errno == ENOENT) *missing = true;
    return os_error_text(errno);
  }
  bool over = false;
  return read_to_end(fd.fd, out, UINT64_MAX, over);
}

std::string read_regular_file(const std::filesystem::path& path, std::string& out, std::uint64_t max_bytes,
                              const std::string& too_large) {
  // Without blocking: opening a FIFO for reading would wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.fd < 0) return os_error_text(errno);
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) return os_error_text(errno);
  if (S_ISDIR(st.st_mode)) return os_error_text(EISDIR);
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large;
  int flags = ::fcntl(fd.fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK);
  out.reserve(static_cast<size_t>(st.st_size));
  bool over = false;
  auto err = read_to_end(fd.fd, out, max_bytes, over);  // a file that grows meanwhile stops there
  if (!err.empty()) return err;
  if (over) {
    out.clear();
    return too_large;
  }
  return {};
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII, most of what programs print, are checked eight bytes at a time.
    for (std::uint64_t word; i + 8 <= s.size(); i += 8) {
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080u) break;
    }
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace brivane
