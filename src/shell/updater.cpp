/*
 * Finds a newer version in the feed and puts it in place of the installed one. check_update_feed
 * fetches the feed and parse_update_feed turns it into an offer; install_update then downloads the
 * package into a staging folder inside the program's folder, checks its signature against the
 * digest taken during the download, unpacks it and swaps the entries in by renames. The
 * installation steps report failure as a text, empty meaning success, and each later step runs
 * only while that text is empty. sodium_init is called before any hashing starts.
 */
#include "shell/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "platform/http_client.hpp"
#include "shell/minisign.hpp"

namespace brivane {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxFeedBytes = 1 << 20;

struct Version {
  std::vector<unsigned long> core;
  std::vector<std::string> pre;
};

bool digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// parse_version relies on this to refuse doubled or trailing dots.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    parts.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::optional<Version> parse_version(std::string_view text) {
  // Build metadata has no part in precedence, so "1.2.3+5" is read as "1.2.3". It is cut first
  // because it may itself contain a dash.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    // A dash with nothing after it is malformed, not a release.
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  for (const auto& n : core) {
    // At most nine digits, so std::stoul cannot overflow; a leading zero as in "1.02.0" is
    // refused.
    if (!digits(n) || (n.size() > 1 && n[0] == '0') || n.size() > 9) return std::nullopt;
    v.core.push_back(std::stoul(n));
  }
  if (!pre.empty())
    for (auto& id : split(pre, '.')) {
      if (id.empty()) return std::nullopt;
      v.pre.push_back(std::move(id));
    }
  return v;
}

int compare_identifiers(const std::string& a, const std::string& b) {
  bool na = digits(a), nb = digits(b);
  // Compares numbers as text, so their length is not limited by an integer type: "9" is below "10"
  // because it is shorter, and equal lengths compare digit by digit.
  if (na && nb) return a.size() != b.size() ? (a.size() < b.size() ? -1 : 1) : a.compare(b);
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
  return a.compare(b);
}

std::string random_suffix() {
  std::random_device rd;
  // Two 32-bit values at eight hex digits each, plus the terminating zero.
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", rd(), rd());
  return text;
}

// BLAKE2b-512 on a thread of its own: the download's thread only receives, writes and appends
// to a batch; the hasher takes the whole batch at once and hashes it while the next one fills.
// Hashed on the download's thread, or handed over piece by piece, the package arrived at half
// to two thirds of the curl program's speed on a loopback link.
class BackgroundBlake2b {
 public:
  // Throws std::system_error when the thread cannot start, which download catches. Both buffers
  // reserve one batch plus one piece, since update may overshoot the batch by the piece it
  // appends.
  BackgroundBlake2b() {
    crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
    filling_.reserve(kBatch + kPieceHint);
    worker_ = std::thread([this] { run(); });
  }
  ~BackgroundBlake2b() { finish(); }

  // Copies the piece into the batch; waits while the batch is full (the hasher is behind).
  void update(std::string_view piece) {
    std::unique_lock lock(mutex_);
    // Only the size before the append is tested: at one byte under 4 MiB a 512 KiB piece still
    // goes in whole. Must not be called after final, as nobody would empty the batch any more.
    room_.wait(lock, [&] { return filling_.size() < kBatch; });
    bool was_empty = filling_.empty();
    filling_.append(piece);
    // The hasher sleeps only while the batch is empty, so only the step from empty to filled needs
    // a wake-up.
    if (was_empty) ready_.notify_one();
  }

  // Joins the worker first, so the last batch is in state_ and no other thread touches it. Call it
  // once.
  void final(Blake2bDigest& digest) {
    finish();
    crypto_generichash_final(&state_, digest.data(), digest.size());
  }

 private:
  // Two batches at most: the one filling and the one being hashed.
  static constexpr size_t kBatch = 4u << 20;
  static constexpr size_t kPieceHint = 512u << 10;

  void finish() {
    // Makes a second call harmless: the destructor runs this again after final has already joined
    // the worker.
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ready_.notify_one();
    worker_.join();
  }

  void run() {
    std::string hashing;
    hashing.reserve(kBatch + kPieceHint);
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return done_ || !filling_.empty(); });
      // Reached with an empty batch only once done_ is set. Data still waiting at that moment is
      // hashed first, and the next round ends the thread.
      if (filling_.empty()) return;
      hashing.clear();
      // Swapping hands over the whole batch without copying and gives the producer the other
      // buffer, whose capacity is kept by clear.
      std::swap(hashing, filling_);
      lock.unlock();
      room_.notify_one();
      // Runs without the lock so that update can go on filling. state_ needs no lock: between the
      // constructor and the join only this thread uses it.
      crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(hashing.data()), hashing.size());
      lock.lock();
    }
  }

  crypto_generichash_state state_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::string filling_;
  bool done_ = false;
  // Started in the constructor's body, when all the members it uses are ready.
  std::thread worker_;
};

// Streams the address's body into the file, hashing it on the way for the signature check.
std::string download(const std::string& url, const fs::path& file, const DownloadLimits& limits, Blake2bDigest& digest) {
  if (!allowed_update_url(url)) return "the package address is not allowed: " + url;
  // O_EXCL refuses a file that already exists, so the package is always written to a new one,
  // readable by its owner only.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot create the download file";
  // Optional so that a failure to start the hasher can be caught here, where the descriptor is
  // still to be closed.
  std::optional<BackgroundBlake2b> hash;
  try {
    hash.emplace();
  } catch (const std::system_error& e) {
    ::close(fd);
    return std::string("the download cannot start: ") + e.what();
  }
  HttpOptions options;
  options.fail_on_http_error = true;
  options.low_speed_bytes = limits.low_speed_bytes;
  options.low_speed_time = limits.low_speed_time;
  options.receive_buffer = 512L * 1024;
  auto result = http_fetch(url, options, [&](std::string_view piece, const HttpHead&) {
    // write may take only part of a piece, so the loop goes on from done; an interrupted call is
    // retried, and any other failure returns false to the fetch.
    for (size_t done = 0; done < piece.size();) {
      ssize_t w = ::write(fd, piece.data() + done, piece.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    // Added only after the whole piece is written, so the digest covers the same bytes as the
    // file.
    hash->update(piece);
    return true;
  });
  // The download is only read back (unpacked) and then removed: no sync needed.
  ::close(fd);
  // Also called after a failed transfer, to stop the worker; the digest counts only when the
  // returned text is empty.
  hash->final(digest);
  if (!result.ok()) return "the download failed: " + result.reason;
  return "";
}

// A path of the package: relative, no "..", nothing odd.
bool safe_entry_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // Compares whole parts: "a/../b" is refused, while "a..b/c" passes.
  for (const auto& part : split(path, '/'))
    if (part == "..") return false;
  return true;
}

// Unpacks regular files and folders only; any other entry refuses the whole package.
std::string unpack(const fs::path& package, const fs::path& into) {
  archive* in = archive_read_new();
  archive_read_support_filter_gzip(in);
  archive_read_support_format_tar(in);
  archive* out = archive_write_disk_new();
  // Entry paths are checked here and then made absolute below `into`; the library still refuses
  // ".." and writing through links.
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                          ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  std::string error;
  // A failed open sets error, which skips the loop and still reaches the two frees at the end.
  if (archive_read_open_filename(in, package.c_str(), 1 << 16) != ARCHIVE_OK) error = "the package is not a gzip-compressed tar";
  archive_entry* entry = nullptr;
  while (error.empty()) {
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    // Anything but ARCHIVE_OK, a warning included, ends the unpacking.
    if (r != ARCHIVE_OK) {
      error = std::string("the package cannot be read: ") + archive_error_string(in);
      break;
    }
    std::string path = archive_entry_pathname(entry);
    while (path.starts_with("./")) path.erase(0, 2);
    if (path.empty()) continue;  // the archive's own "./"
    auto type = archive_entry_filetype(entry);
    // The path is tested before it is joined to into; links, devices and other special entries
    // stop here.
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) || !safe_entry_path(path)) {
      error = "the package holds an entry that is not allowed: " + path;
      break;
    }
    archive_entry_set_pathname(entry, (into / path).c_str());
    if (archive_write_header(out, entry) != ARCHIVE_OK) {
      error = std::string("cannot unpack: ") + archive_error_string(out);
      break;
    }
    const void* block;
    size_t size;
    la_int64_t offset;
    while ((r = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK)
      if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) break;
    if (r != ARCHIVE_EOF && r != ARCHIVE_OK) error = std::string("the package cannot be read: ") + archive_error_string(in);
    if (archive_write_finish_entry(out) != ARCHIVE_OK) error = std::string("cannot unpack: ") + archive_error_string(out);
  }
  archive_read_free(in);
  archive_write_free(out);
  return error;
}

}  // namespace

// Works entry by entry: the present one moves to old, then the new one takes its name. Entries of
// dir that fresh does not name stay as they are. Renames need all three folders on one file
// system, which install_update ensures by placing fresh and old under dir.
std::string swap_in_update(const fs::path& fresh, const fs::path& dir, const fs::path& old) {
  std::error_code ec;
  fs::create_directory(old, ec);
  std::vector<std::pair<fs::path, bool>> done;  // name, whether an old entry was kept
  std::string error;
  for (const auto& e : fs::directory_iterator(fresh, ec)) {
    fs::path name = e.path().filename(), target = dir / name;
    // symlink_status looks at the link itself, so a dangling link still counts as an entry to
    // keep.
    bool had = fs::exists(fs::symlink_status(target, ec));
    if (had) {
      fs::rename(target, old / name, ec);
      if (ec) {
        error = "cannot replace " + target.string() + ": " + ec.message();
        break;
      }
    }
    fs::rename(e.path(), target, ec);
    if (ec) {
      // This entry is not in done yet, so its old version is put back here; the loop below handles
      // only completed ones.
      if (had) fs::rename(old / name, target, ec);
      error = "cannot replace " + target.string() + ": " + ec.message();
      break;
    }
    done.emplace_back(name, had);
  }
  if (!error.empty())
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      // The new entry goes first, because a rename cannot replace a folder that has contents. If
      // "bin" was swapped and "lib" failed, the new "bin" is removed and the one in old returns.
      fs::remove_all(dir / it->first, ec);
      if (it->second) fs::rename(old / it->first, dir / it->first, ec);
    }
  return error;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (size_t i = 0; i < 3; ++i)
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  // With equal cores a release ranks above its pre-releases: "1.0.0" against "1.0.0-rc.1" gives 1,
  // and two releases give 0.
  if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
  for (size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i)
    if (int c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c < 0 ? -1 : 1;
  // When all shared identifiers are equal, the longer list ranks higher: "1.0.0-rc" is below
  // "1.0.0-rc.1".
  return va->pre.size() == vb->pre.size() ? 0 : (va->pre.size() < vb->pre.size() ? -1 : 1);
}

std::string update_platform_key() {
  // Zeroed first, so a failing uname leaves an empty machine name and the key is just "linux-".
  utsname u{};
  ::uname(&u);
  return std::string("linux-") + u.machine;
}

bool allowed_update_url(std::string_view url) {
  if (url.starts_with("https://")) return true;
  for (const char* loopback : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/", "http://[::1]:", "http://[::1]/"})
    if (url.starts_with(loopback)) return true;
  return false;
}

std::optional<UpdateOffer> parse_update_feed(std::string_view text, std::string_view current, std::string_view platform) {
  // Parsing without exceptions: malformed JSON gives a discarded value, which is not an object and
  // so yields no offer.
  auto feed = nlohmann::json::parse(text, nullptr, false);
  if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string()) return std::nullopt;
  std::string version = feed["version"];
  // One leading "v" is dropped, so "v1.4.0" against current "1.3.9" compares as 1 and is offered
  // as "1.4.0".
  if (!version.empty() && version[0] == 'v') version.erase(0, 1);
  auto order = compare_versions(version, current);
  // An equal or lower version, or a text on either side that is not a version, gives no offer.
  if (!order || *order <= 0) return std::nullopt;
  auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object()) return std::nullopt;
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) return std::nullopt;
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string()) return std::nullopt;
  if (!allowed_update_url(url->get<std::string>())) return std::nullopt;
  return UpdateOffer{version, *url, *signature};
}

FeedAnswer check_update_feed(const std::string& origin, std::chrono::milliseconds timeout, std::string_view current) {
  std::string url = origin;
  while (url.ends_with('/')) url.pop_back();
  url += "/api/updater/latest.json";
  // Checked with the path attached, so an origin without a trailing slash still matches the
  // prefixes that end in one.
  if (!allowed_update_url(url)) return {std::nullopt, "the update feed's address is not allowed"};
  HttpOptions options;
  options.timeout = timeout;
  options.fail_on_http_error = true;
  auto answer = http_get_text(url, options, kMaxFeedBytes);
  if (!answer.result.ok()) return {std::nullopt, "the update feed cannot be reached: " + answer.result.reason};
  // A feed that was read but holds nothing usable leaves both offer and error empty, which callers
  // see as no update.
  return {parse_update_feed(answer.body, current, update_platform_key()), ""};
}

std::string install_update(const UpdateOffer& offer, const fs::path& program_dir, std::string_view public_key_base64,
                           const DownloadLimits& limits) {
  // Tested before anything is fetched, so a folder the user cannot write costs no download.
  if (::access(program_dir.c_str(), W_OK) != 0) return "The program's folder cannot be written: " + program_dir.string();
  // Base64 turns four characters into at most three bytes, so the text's own length is always room
  // enough; len then gives the real size.
  std::vector<unsigned char> signature(offer.signature.size());
  size_t len = 0;
  if (sodium_init() < 0 || sodium_base642bin(signature.data(), signature.size(), offer.signature.data(), offer.signature.size(),
                                             " \t\r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return "the update's signature is malformed";
  std::string signature_text(reinterpret_cast<const char*>(signature.data()), len);

  // Staged beside the program, on its file system, so that the swap is a set of renames.
  fs::path staging = program_dir / (".brivane-update-" + random_suffix());
  std::error_code ec;
  if (!fs::create_directory(staging, ec)) return "cannot prepare the update: " + ec.message();
  fs::path package = staging / "package.tar.gz", fresh = staging / "new", old = staging / "old";
  Blake2bDigest digest;
  std::string error = download(offer.url, package, limits, digest);
  // Must stay ahead of unpack: nothing from the package is extracted before its signature has been
  // verified.
  if (error.empty()) error = minisign_verify_file(package, signature_text, public_key_base64, digest);
  if (error.empty() && !fs::create_directory(fresh, ec)) error = "cannot prepare the update: " + ec.message();
  if (error.empty()) error = unpack(package, fresh);
  if (error.empty()) error = swap_in_update(fresh, program_dir, old);
  // Runs on success and failure alike and takes the package, the unpacked files and the replaced
  // entries in old with it, so it has to come after the swap.
  fs::remove_all(staging, ec);
  return error;
}

}  // namespace brivane
