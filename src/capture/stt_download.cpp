/*
 * Downloads the whisper models, the whisper program and the Parakeet model, and puts them in the
 * application data folder. Each download takes a lock for its target, streams the source into a
 * temporary file while hashing it, and compares the digest before the file is used. Archives are
 * unpacked into a staging folder first, and a rename then moves the result to its final place.
 * Progress goes out through the caller's event callback, and errors travel back as text, where an
 * empty text means success.
 */
#include "capture/stt_download.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/stt_sources.hpp"
#include "platform/http_client.hpp"
#include "shell/app_data.hpp"

namespace brivane {

namespace fs = std::filesystem;

namespace {

constexpr long kReceiveBuffer = 256 * 1024;

std::string hex(const unsigned char* data, unsigned size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Hex digits compare without regard to case, so an expected digest in capitals still matches the
// lower-case output of hex().
bool same_digest(std::string_view expected, std::string_view actual) {
  if (expected.size() != actual.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(expected[i])) != std::tolower(static_cast<unsigned char>(actual[i]))) return false;
  return true;
}

std::string slashes(std::string text) {
  for (auto& c : text)
    if (c == '\\') c = '/';
  return text;
}

std::string ec_text(const std::error_code& ec) { return os_error_text(ec.value()); }

// One lock per download target, so that two runs never share a temporary file or staging folder.
std::unique_lock<std::mutex> lock_target(const fs::path& target) {
  // `guard` protects the map alone and is released before the target's own mutex is locked; a long
  // download therefore does not hold up downloads of other targets. Entries are never erased.
  static std::mutex guard;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  std::shared_ptr<std::mutex> m;
  {
    std::lock_guard lock(guard);
    auto& slot = locks[target.string()];
    if (!slot) slot = std::make_shared<std::mutex>();
    m = slot;
  }
  return std::unique_lock(*m);  // the map keeps the mutex alive
}

// The state of one transfer, shared between stream_download and the receive callback. `fd` stays
// -1 until a body piece with a 2xx status arrives, and `status` stays 0 until the first piece.
// `downloaded` counts written bytes, so `downloaded` plus the size of `held` is what has been
// accepted so far.
struct Receiver {
  const StreamRequest* request = nullptr;
  int fd = -1;
  EVP_MD_CTX* sha = nullptr;
  std::uint64_t downloaded = 0, total = 0;
  long status = 0;
  int write_errno = 0;
  // Set when the body is larger than the request's `max_size`; the surplus is hashed but not
  // written.
  bool cut = false;
  std::vector<char> held;  // received, not yet written

  // The file is made only once a successful status has arrived.
  bool open() {
    remove_stale_file(request->temp);
    // O_NOFOLLOW makes the open fail if the name is a symbolic link, so the bytes cannot land in a
    // file elsewhere.
    fd = ::open(request->temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) write_errno = errno;
    return fd >= 0;
  }
};

bool success(long status) { return status >= 200 && status <= 299; }

// Writes the held bytes and reports them as one chunk.
bool flush_chunk(Receiver* r) {
  for (size_t done = 0; done < r->held.size();) {
    ssize_t w = ::write(r->fd, r->held.data() + done, r->held.size() - done);
    // A write broken off by a signal before any byte went out is simply repeated.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of 0 bytes sets no errno, so it is reported as a full disk; without this case the
      // loop would never end.
      r->write_errno = w < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  r->downloaded += r->held.size();
  bool any = !r->held.empty();
  r->held.clear();
  // Without a known total there is no chunk event, which also keeps chunk_events from dividing by
  // zero.
  if (any && r->total != 0 && r->request->on_chunk) r->request->on_chunk(r->downloaded, r->total);
  return true;
}

// The socket hands over whatever has arrived, often a few KiB; the body is gathered into chunks
// of the receive buffer's size, so that the disk sees large writes and the page a few hundred
// progress events a second rather than thousands.
bool receive(Receiver* r, std::string_view piece, const HttpHead& head) {
  const char* data = piece.data();
  size_t n = piece.size();
  if (r->fd < 0) {
    r->status = head.status;
    // Returning false ends the transfer. For a status outside 2xx no file is created, and
    // stream_download builds its error from the stored status.
    if (!success(r->status) || !r->open()) return false;
    r->total = head.content_length > 0 ? static_cast<std::uint64_t>(head.content_length) : 0;
    r->held.reserve(kReceiveBuffer);
  }
  // The whole piece is hashed, even what the size limit cuts off below, so an oversized body gives
  // a digest other than that of its accepted part.
  EVP_DigestUpdate(r->sha, data, n);
  std::uint64_t received = r->downloaded + r->held.size();
  size_t keep = n;
  // With a limit of 1000 bytes, 900 received and a piece of 300, `keep` becomes 100 and the
  // transfer is marked as cut.
  if (received + n > r->request->max_size) {
    keep = static_cast<size_t>(r->request->max_size - received);
    r->cut = true;
  }
  for (size_t done = 0; done < keep;) {
    // `held` never grows past the receive buffer's size: with 200 KiB held and a piece of 100 KiB,
    // 56 KiB fill the chunk, it is flushed, and the other 44 KiB start the next one.
    size_t take = std::min(keep - done, static_cast<size_t>(kReceiveBuffer) - r->held.size());
    r->held.insert(r->held.end(), data + done, data + done + take);
    done += take;
    if (r->held.size() == static_cast<size_t>(kReceiveBuffer) && !flush_chunk(r)) return false;
  }
  if (r->cut) {
    flush_chunk(r);
    return false;
  }
  return true;
}

// Archive entry names: '\' is a separator too. Nothing when the name is refused.
struct EntryPath {
  bool refused = false;
  std::string path;  // empty: nothing to unpack
};

// Empty parts are kept on purpose: "/a" gives "" and "a", by which zip_entry_path recognises a
// root, and "a/" ends with an empty part. The result has at least one part, so front() is valid
// even for an empty name.
std::vector<std::string> parts_of(std::string name) {
  for (auto& c : name)
    if (c == '\\') c = '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t at = name.find('/', start);
    if (at == std::string::npos) at = name.size();
    parts.push_back(name.substr(start, at - start));
    start = at + 1;
  }
  return parts;
}

bool drive_part(const std::string& part) {
  return part.size() == 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]));
}

// Zip: no root or drive; a ".." may undo an earlier folder but never climb above the top.
EntryPath zip_entry_path(const std::string& name) {
  // An embedded zero byte is refused because the path is later passed on as a C string, which
  // would end there.
  if (name.find('\0') != std::string::npos || name.empty()) return {true, ""};
  auto parts = parts_of(name);
  if (parts.front().empty() || drive_part(parts.front())) return {true, ""};
  std::vector<std::string> kept;
  for (const auto& p : parts) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      // "a/../b" becomes "b", while "../b" and "a/../../b" are refused because nothing is left to
      // undo.
      if (kept.empty()) return {true, ""};
      kept.pop_back();
      continue;
    }
    kept.push_back(p);
  }
  std::string out;
  for (const auto& p : kept) out += (out.empty() ? "" : "/") + p;
  return {false, out};
}

// Tar: root, drive and "." parts are dropped; any ".." is refused.
EntryPath tar_entry_path(const std::string& name) {
  auto parts = parts_of(name);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    // "/a/./b" becomes "a/b" and "C:/a" becomes "a"; a drive counts as one only in the first part.
    if (p.empty() || p == "." || (i == 0 && drive_part(p))) continue;
    if (p == "..") return {true, ""};
    out += (out.empty() ? "" : "/") + p;
  }
  return {false, out};
}

// What differs between the two archive kinds: the reader to use and the texts for a refused path
// and a refused link.
struct ArchiveRules {
  bool zip;
  const char* unsafe;
  const char* links;
};

// Unpacks entry by entry and returns at the first problem, leaving what was already written in
// `dest`; the callers remove their staging folder then. Entries are checked as they come, so
// earlier ones may be on disk before a later one is refused.
std::string extract(const fs::path& file, const fs::path& dest, const ArchiveRules& rules) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return ec_text(ec);
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  if (rules.zip) {
    archive_read_support_format_zip_seekable(in.get());
  } else {
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
  }
  // Permissions are set here per entry; owners, times, flags and set-id bits never come across,
  // and the library refuses to write through a link.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                               ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(in.get(), file.c_str(), 32 * 1024) != ARCHIVE_OK) {
    int e = archive_errno(in.get());
    // For the tar archive a failed open is reported with the system's own text when there is an
    // error number; otherwise the library's message is used.
    return e > 0 && !rules.zip ? os_error_text(e) : std::string(archive_error_string(in.get()));
  }
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) return "";
    // A warning on a header is tolerated and the entry still goes through the checks below; any
    // worse result ends the unpacking.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return archive_error_string(in.get());
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    auto type = archive_entry_filetype(entry);
    bool folder_name = name.ends_with('/') || name.ends_with('\\');
    EntryPath path;
    if (rules.zip) {
      path = zip_entry_path(name);
      if (path.refused) return rules.unsafe;
      // An entry of another type passes if its name ends in a separator, since it is then unpacked
      // as a folder. Links are refused whatever their name.
      if (type == AE_IFLNK || (type != AE_IFREG && type != AE_IFDIR && !folder_name)) return rules.links;
    } else {
      // A hard link in a tar archive can carry the type of a regular file, so it is asked for
      // separately.
      if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry)) return rules.links;
      path = tar_entry_path(name);
      if (path.refused) return rules.unsafe;
    }
    // Names such as "./" leave nothing to create. The next header call skips the entry's data.
    if (path.path.empty()) continue;
    bool folder = type == AE_IFDIR || folder_name;
    // The entry is rewritten before it reaches the disk writer: the cleaned path below `dest`, one
    // of two types, and fixed permissions in place of the archive's. Passing the original name on
    // would undo the checks above.
    archive_entry_set_pathname(entry, (dest / path.path).c_str());
    archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, folder ? 0755 : 0644);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return archive_error_string(out.get());
    if (!folder) {
      const void* block;
      size_t size;
      la_int64_t offset;
      while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK)
        if (archive_write_data_block(out.get(), block, size, offset) < 0) return archive_error_string(out.get());
      // The loop also ends on a read error or a warning, so anything but the end of the data fails
      // the unpacking.
      if (r != ARCHIVE_EOF) return archive_error_string(in.get());
    }
    // Finishing the entry here brings out errors that appear when the file is completed, while
    // they can still be returned.
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return archive_error_string(out.get());
  }
}

bool is_program_name(const fs::path& file, std::string_view want) {
  std::string name = file.filename().string();
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == want;
}

constexpr const char* kProgramName = "whisper-cli";
// Accepted when no "whisper-cli" is found; see find_whisper_binary for the order.
constexpr const char* kFallbackName = "main";

void emit(const DownloadEvents& events, const char* name, double progress, bool skipped = false) {
  if (events) events(DownloadEvent{name, progress, std::nullopt, std::nullopt, skipped});
}
void complete(const DownloadEvents& events) {
  if (events) events(DownloadEvent{kDownloadComplete, 0, std::nullopt, std::nullopt, false});
}

// The callback refers to `events` and does not copy it, so it must not outlive the download call.
// `scale` leaves room for later steps: with 0.85, half of the bytes report 0.425.
std::function<void(std::uint64_t, std::uint64_t)> chunk_events(const DownloadEvents& events, const char* name, double scale) {
  return [&events, name, scale](std::uint64_t downloaded, std::uint64_t total) {
    if (events)
      events(DownloadEvent{name, static_cast<double>(downloaded) / static_cast<double>(total) * scale, downloaded, total, false});
  };
}

// Streams the source into `temp` and checks its digest; the temporary file is gone on failure.
std::string fetch_verified(const SttSource& source, const fs::path& temp, std::string suffix,
                           std::function<void(std::uint64_t, std::uint64_t)> on_chunk, const SttTransfer& transfer) {
  // The size from the source list becomes the limit of the transfer, so no more than that is
  // written to the disk.
  StreamRequest request{source.url, source.size, temp, std::move(suffix), std::move(on_chunk), transfer};
  std::string digest;
  if (auto error = stream_download(request, digest); !error.empty()) return error;
  // This is also where an oversized body fails: stream_download returns no error for it and leaves
  // the file in place for this branch to remove.
  if (!same_digest(source.sha256, digest)) {
    remove_stale_file(temp);
    return integrity_failure(source.sha256, digest);
  }
  return "";
}

PathResult data_folder() {
  auto data = app_data_dir();
  if (!data.ok()) return data;
  if (auto error = create_app_dirs(data.path); !error.empty()) return {{}, error};
  return data;
}

}  // namespace

std::string download_status_text(long code) {
  namespace http = boost::beast::http;
  auto status = http::int_to_status(static_cast<unsigned>(code));
  // Codes the library does not know still give a text: 404 becomes "404 Not Found" and 599 becomes
  // "599 <unknown status code>".
  std::string reason = status == http::status::unknown ? "<unknown status code>" : std::string(http::obsolete_reason(status));
  return std::to_string(code) + " " + reason;
}

std::string integrity_failure(std::string_view expected, std::string_view actual) {
  return "Downloaded file failed integrity verification (expected " + std::string(expected) + ", got " + std::string(actual) + ")";
}

// Hashes in blocks of 256 KiB, so a large model is never held in memory whole. An empty result
// means a match; a file that cannot be read gives the system's text.
std::string verify_sha256(const fs::path& file, std::string_view expected) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(256 * 1024);
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close() may change it.
      int e = errno;
      ::close(fd);
      return os_error_text(e);
    }
    if (n == 0) break;
    EVP_DigestUpdate(sha.get(), buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(sha.get(), md, &len);
  std::string actual = hex(md, len);
  return same_digest(expected, actual) ? "" : integrity_failure(expected, actual);
}

void remove_stale_file(const fs::path& file) {
  std::error_code ec;
  // Errors are ignored: a file that is not there is the usual case, and a real obstacle shows up
  // when the name is next used.
  fs::remove(file, ec);
}

// Fills `digest` with the hash of the received body, also when it returns an error. After success
// the file stays at `temp` and is the caller's to check, rename or remove.
std::string stream_download(const StreamRequest& request, std::string& digest) {
  if (!allowed_update_url(request.url)) return "The download address is not allowed: " + request.url;
  bool loopback = !request.url.starts_with("https://");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
  Receiver r;
  r.request = &request;
  r.sha = sha.get();
  HttpOptions options;
  // For an https address the options name https alone, so plain http is offered only when the
  // starting address is not https.
  options.protocols = loopback ? "http,https" : "https";
  options.max_redirects = 5;
  options.connect_timeout = std::chrono::seconds(request.transfer.connect_timeout_s);
  options.low_speed_bytes = request.transfer.limits.low_speed_bytes;
  options.low_speed_time = request.transfer.limits.low_speed_time;
  options.receive_buffer = kReceiveBuffer;
  auto result = http_fetch(request.url, options,
                           [&](std::string_view piece, const HttpHead& head) { return receive(&r, piece, head); });
  // No piece arrived, so the callback never stored a status; this keeps an error status with an
  // empty body from being lost.
  if (r.status == 0) r.status = result.status;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(sha.get(), md, &len);
  digest = hex(md, len);

  // The last chunk is usually smaller than the buffer and is still held here. After a failed
  // transfer it is not written.
  if (r.fd >= 0 && result.ok()) flush_chunk(&r);

  std::string error;
  // The order decides which cause is reported. When the callback stops the transfer, the fetch may
  // fail as a result, so the status, the cut and the write error are asked before the fetch's own
  // error.
  if (result.too_many_redirects) {
    error = result.error;
  } else if (r.status != 0 && !success(r.status)) {
    error = "HTTP " + download_status_text(r.status) + request.status_suffix;
  } else if (r.cut) {
    error = "";  // the digest covers the bytes past the cut too, so the caller's check fails it
  } else if (r.write_errno != 0) {
    error = os_error_text(r.write_errno);
  } else if (!result.ok()) {
    error = result.error;
  } else if (r.fd < 0 && !r.open()) {  // an empty body
    error = os_error_text(r.write_errno);
  }
  if (r.fd >= 0) {
    // A failed close can be the first sign that data did not reach the disk, so it fails a
    // download that was fine until then.
    if (::close(r.fd) != 0 && error.empty() && !r.cut) error = os_error_text(errno);
  }
  if (!error.empty()) remove_stale_file(request.temp);
  return error;
}

std::string extract_whisper_zip(const fs::path& zip, const fs::path& dest) {
  return extract(zip, dest, {true, "Unsafe path in whisper ZIP", "Links are not allowed in whisper ZIP"});
}

std::string extract_parakeet_archive(const fs::path& archive, const fs::path& dest) {
  return extract(archive, dest, {false, "Unsafe path in Parakeet archive", "Links and special files are not allowed in Parakeet archive"});
}

// `depth` counts the folders on the way down: 3 searches `dir` and two levels below it, which also
// bounds the walk through linked folders. "whisper-cli" at any of these levels wins over "main",
// so a fallback is remembered while the search goes on.
std::optional<fs::path> find_whisper_binary(const fs::path& dir, int depth) {
  if (depth <= 0) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return std::nullopt;
  std::optional<fs::path> fallback;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto& e = *it;
    if (e.is_regular_file(ec)) {
      if (is_program_name(e.path(), kProgramName)) return e.path();
      if (is_program_name(e.path(), kFallbackName)) {
        fallback = e.path();  // a program here wins over one found in a sub-folder
      }
    } else if (e.is_directory(ec)) {
      auto found = find_whisper_binary(e.path(), depth - 1);
      if (found && is_program_name(*found, kProgramName)) return found;
      // A "main" from a sub-folder does not replace one already found.
      if (found && !fallback) fallback = found;
    }
  }
  return fallback;
}

std::optional<std::string> whisper_binary_path() {
  auto data = app_data_dir();
  if (!data.ok()) return std::nullopt;
  auto found = find_whisper_binary(data.path / kProgramFolder, 3);
  if (!found) return std::nullopt;
  return found->string();
}

PathOrError validate_model_destination(std::string_view dest_dir) {
  auto data = app_data_dir();
  if (!data.ok()) return {{}, data.error};
  fs::path folder = data.path / kModelFolder;
  if (auto error = create_app_dirs(folder); !error.empty()) return {{}, error};
  std::error_code ec;
  // Both paths are resolved with links followed before they are compared, so another spelling of
  // the same folder is accepted. canonical() needs an existing path, hence the creation above; a
  // given folder that does not exist fails with the system's text.
  fs::path mine = fs::canonical(folder, ec);
  if (ec) return {{}, ec_text(ec)};
  fs::path given = fs::canonical(fs::path(std::string(dest_dir)), ec);
  if (ec) return {{}, ec_text(ec)};
  if (mine != given) return {{}, "Model destination must be the application STT model directory"};
  return {mine, ""};
}

DownloadOutcome download_whisper_model(std::string_view dest_dir, std::string_view model, const DownloadEvents& events,
                                       const SttTransfer& transfer) {
  std::string file = std::string(model) + ".bin";
  auto source = stt_source(file);
  bool known = false;
  // The name must be on the list before it becomes part of a path, which keeps a model name with
  // separators from pointing outside the folder.
  for (const auto& name : whisper_model_files()) known = known || name == file;
  if (!known) return {"", "Unsupported Whisper model"};
  auto folder = validate_model_destination(dest_dir);
  if (!folder.error.empty()) return {"", folder.error};
  fs::path dest = folder.path / file;
  std::string answer = slashes(dest.string());
  // Taken before the look at the file: a second call for the same model waits here, then finds the
  // finished file and reports it as skipped.
  auto lock = lock_target(dest);
  bool verified = source && source->verified();
  std::error_code ec;
  // symlink_status sees a link itself, so a dangling one also counts as something in the way.
  if (fs::exists(fs::symlink_status(dest, ec))) {
    // Without a digest nothing says whether the file there is whole: it is left alone.
    if (!verified) return {"", no_verified_download(file)};
    if (verify_sha256(dest, source->sha256).empty()) {
      emit(events, kDownloadProgress, 1.0, true);
      complete(events);
      return {answer, ""};
    }
    if (!fs::remove(dest, ec) || ec) return {"", "Could not replace invalid model: " + (ec ? ec_text(ec) : os_error_text(ENOENT))};
  }
  if (!verified) return {"", no_verified_download(file)};
  emit(events, kDownloadProgress, 0.0);
  fs::path temp = dest;
  temp += ".tmp";
  if (auto error = fetch_verified(*source, temp, " downloading " + file, chunk_events(events, kDownloadProgress, 1.0), transfer);
      !error.empty())
    return {"", error};
  // The temporary file is in the same folder, so the rename puts the checked model in place in one
  // step and `dest` never shows a partial download.
  fs::rename(temp, dest, ec);
  if (ec) {
    remove_stale_file(temp);
    return {"", ec_text(ec)};
  }
  emit(events, kDownloadProgress, 1.0);
  complete(events);
  return {answer, ""};
}

DownloadOutcome download_whisper_program(const DownloadEvents& events, const SttTransfer& transfer) {
  auto data = app_data_dir();
  if (!data.ok()) return {"", data.error};
  fs::path program = data.path / kProgramFolder;
  auto lock = lock_target(program);
  // Checked again under the lock, since another call may have just installed the program. This
  // early answer sends no events.
  if (auto found = whisper_binary_path()) return {*found, ""};
  if (auto made = data_folder(); !made.ok()) return {"", made.error};
  auto source = stt_source(kWhisperProgramSource);
  if (!source || !source->verified()) return {"", no_verified_download(kWhisperProgramSource)};
  fs::path staging = data.path / "stt-bin.staging", temp = data.path / "stt-bin.download.tmp";
  std::error_code ec;
  // Leftovers of an interrupted run are cleared, so old files do not mix with the newly unpacked
  // ones.
  fs::remove_all(staging, ec);
  remove_stale_file(temp);
  // Callers pass an error text that is already built, so the clean-up can reuse `ec` without
  // changing the message.
  auto fail = [&](std::string error) {
    fs::remove_all(staging, ec);
    remove_stale_file(temp);
    return DownloadOutcome{"", std::move(error)};
  };
  emit(events, kBinaryProgress, 0.0);
  if (auto error = fetch_verified(*source, temp, " downloading whisper binary", chunk_events(events, kBinaryProgress, 0.85), transfer);
      !error.empty())
    return fail(error);
  emit(events, kBinaryProgress, 0.9);
  if (auto error = extract_whisper_zip(temp, staging); !error.empty()) return fail(error);
  auto found = find_whisper_binary(staging, 3);
  if (!found) return fail("Verified whisper archive did not contain whisper-cli");
  // extract() gives files 0644, so the program needs its execute permission here, before it is
  // moved into place.
  fs::permissions(*found, fs::perms(0755), ec);
  if (ec) return fail(ec_text(ec));
  // A folder with content cannot be replaced by a rename, so the old one goes first. The search
  // under the lock found no program in it.
  if (fs::exists(fs::symlink_status(program, ec))) {
    fs::remove_all(program, ec);
    if (ec) return fail(ec_text(ec));
  }
  fs::rename(staging, program, ec);
  if (ec) return fail(ec_text(ec));
  remove_stale_file(temp);
  emit(events, kBinaryProgress, 1.0);
  // `found` still names the staging path, which the rename has moved; a new search gives the
  // installed one.
  auto installed = whisper_binary_path();
  return {installed.value_or(""), installed ? "" : "Verified whisper archive did not contain whisper-cli"};
}

DownloadOutcome download_parakeet_model(const DownloadEvents& events, const SttTransfer& transfer) {
  auto data = app_data_dir();
  if (!data.ok()) return {"", data.error};
  fs::path root = data.path / kModelFolder;
  if (auto error = create_app_dirs(root); !error.empty()) return {"", error};
  fs::path model = root / kParakeetModel;
  std::string answer = slashes(model.string());
  auto lock = lock_target(model);
  std::error_code ec;
  // An existing folder is taken as complete without a digest check, because it gets this name by
  // the rename at the end, after everything has been unpacked.
  if (fs::exists(fs::symlink_status(model, ec))) {
    emit(events, kDownloadProgress, 1.0, true);
    complete(events);
    return {answer, ""};
  }
  auto source = stt_source(kParakeetSource);
  if (!source || !source->verified()) return {"", no_verified_download(kParakeetSource)};
  fs::path archive = root / (std::string(kParakeetModel) + ".tar.gz");
  fs::path temp = archive;
  temp += ".tmp";
  emit(events, kDownloadProgress, 0.0);
  if (auto error = fetch_verified(*source, temp, " downloading Parakeet model", chunk_events(events, kDownloadProgress, 0.9), transfer);
      !error.empty())
    return {"", error};
  // From here on `archive` holds a file whose digest has matched; the later failures remove it
  // again through `fail`.
  fs::rename(temp, archive, ec);
  if (ec) {
    remove_stale_file(temp);
    return {"", ec_text(ec)};
  }
  emit(events, kDownloadProgress, 0.92);
  fs::path staging = root / (std::string(kParakeetModel) + ".staging");
  fs::remove_all(staging, ec);
  auto fail = [&](std::string error) {
    fs::remove_all(staging, ec);
    remove_stale_file(archive);
    return DownloadOutcome{"", std::move(error)};
  };
  if (auto error = extract_parakeet_archive(archive, staging); !error.empty()) return fail(error);
  // The archive has to hold a top-level folder with the model's name. Only that folder is moved,
  // so anything beside it is dropped with the staging folder.
  fs::path unpacked = staging / kParakeetModel;
  if (!fs::is_directory(fs::symlink_status(unpacked, ec))) return fail("Verified Parakeet archive has an unexpected layout");
  fs::rename(unpacked, model, ec);
  if (ec) return fail(ec_text(ec));
  fs::remove_all(staging, ec);
  remove_stale_file(archive);
  emit(events, kDownloadProgress, 1.0);
  complete(events);
  return {answer, ""};
}

}  // namespace brivane
