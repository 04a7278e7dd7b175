/*
 * Lists one folder, reads and writes single files, and searches a folder tree for names or
 * relative paths containing a query. Listing and search both drop names on one fixed skip list and
 * classify entries through the same helper, so they agree on what is hidden and what is a folder.
 * Case is ignored by comparing lower-cased text, and both results are sorted just before they are
 * returned. No state is kept between calls.
 */
#include "workspace/file_access.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "memory/text_utf8.hpp"
#include "shell/app_data.hpp"

namespace brivane {

namespace {

// Matched by exact bytes against files and folders alike: a plain file named "out" is hidden,
// while "Out" is shown.
constexpr std::array<std::string_view, 13> kSkipped = {
    "out", ".git", "dist", "venv", ".next", ".venv", "target", ".turbo", ".cache", ".DS_Store", "Thumbs.db",
    "__pycache__", "node_modules"};

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Uses `out` as a reusable buffer, so `text` must not point into it: it is cleared before `text`
// is read.
void lower_into(std::string_view text, std::string& out) {
  out.clear();
  if (is_ascii(text)) {
    out.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return;
  }
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would not become "i". toUTF8String appends, which is why `out` has to be empty here.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
}

// Adds a slash only where one is needed: "/" and "etc" give "/etc", and an empty folder gives the
// bare name.
std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// Folder or not by the entry's own type, never following a link; false when it cannot be read.
bool entry_type(DIR* dir, const dirent* e, bool& is_dir) {
  if (e->d_type != DT_UNKNOWN) {
    is_dir = e->d_type == DT_DIR;
    return true;
  }
  // Some file systems leave the type unknown, so only then is a stat call spent on the entry.
  struct stat st;
  if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  is_dir = S_ISDIR(st.st_mode);
  return true;
}

bool dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// Stable sort by a lower-cased key computed once per element.
template <bool FoldersFirst, class T, class Key>
void sort_by_lower(std::vector<T>& items, Key key) {
  std::vector<std::pair<std::string, size_t>> keys(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    lower_into(key(items[i]), keys[i].first);
    keys[i].second = i;
  }
  // Only the key and index pairs move during the sort; `items` must stay intact until it ends,
  // because the comparison reads is_dir through the index. Equal keys, such as "README" and
  // "readme", keep their incoming order.
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if constexpr (FoldersFirst) {
      bool da = items[a.second].is_dir, db = items[b.second].is_dir;
      if (da != db) return da;
    }
    return a.first < b.first;
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (auto& k : keys) sorted.push_back(std::move(items[k.second]));
  items = std::move(sorted);
}

struct Dir {
  DIR* d;
  explicit Dir(const char* path) : d(::opendir(path)) {}
  ~Dir() {
    if (d) ::closedir(d);
  }
};

}  // namespace

bool skipped_name(std::string_view name) {
  return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

std::optional<FileEntry> file_entry_from(std::string_view folder, std::string_view name, bool is_dir) {
  if (skipped_name(name)) return std::nullopt;
  // The shown name is made valid UTF-8, but the path keeps the raw bytes so that it still opens
  // the file.
  return FileEntry{memory::lossy_utf8(name), join(folder, name), is_dir};
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  lower_into(text, out);
  return out;
}

// Same order as the folders-first sort in read_dir, so a change to one needs the other. It
// lower-cases both names on each comparison.
bool compare_file_entries(const FileEntry& a, const FileEntry& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  return unicode_lower(a.name) < unicode_lower(b.name);
}

bool compare_search_hits(const SearchHit& a, const SearchHit& b) { return unicode_lower(a.rel) < unicode_lower(b.rel); }

FileResult<std::vector<FileEntry>> read_dir(const std::string& path) {
  Dir dir(path.c_str());
  if (!dir.d) return {{}, os_error_text(errno)};
  std::vector<FileEntry> entries;
  while (dirent* e = ::readdir(dir.d)) {
    if (dot_or_dotdot(e->d_name)) continue;
    bool is_dir = false;
    if (!entry_type(dir.d, e, is_dir)) continue;
    if (auto entry = file_entry_from(path, e->d_name, is_dir)) entries.push_back(std::move(*entry));
  }
  sort_by_lower<true>(entries, [](const FileEntry& f) -> const std::string& { return f.name; });
  return {std::move(entries), {}};
}

FileResult<std::string> read_file(const std::string& path) {
  FileResult<std::string> result;
  result.error = read_regular_file(path, result.value, kMaxReadBytes, kFileTooLarge);
  if (result.ok() && !valid_utf8(result.value)) {
    // Text that is not valid UTF-8 is dropped, so the error never comes with partial content.
    result.value.clear();
    result.error = kInvalidUtf8;
  }
  return result;
}

std::string write_file(const std::string& path, std::string_view content) { return write_file_atomic(path, content); }

std::vector<SearchHit> search_files(const std::string& root, std::string_view query,
                                    std::optional<std::uint64_t> limit_arg) {
  std::vector<SearchHit> hits;
  std::string q = unicode_lower(memory::trim(query));
  // A blank query finds nothing, and the length arithmetic below relies on `q` holding at least
  // one byte.
  if (q.empty()) return hits;
  const std::uint64_t limit = limit_arg.value_or(kDefaultSearchLimit);
  const bool spans = q.find('/') != std::string::npos;  // only then can a match cross into the name

  struct Folder {
    std::string path, rel, rel_lower;
  };
  std::vector<Folder> stack{{root, {}, {}}};
  std::string name_lower, joined;
  while (!stack.empty()) {
    // Stops the walk before another folder is opened; a limit of 0 therefore returns no hits. The
    // limit keeps the first hits found, not the first in sorted order.
    if (hits.size() >= limit) break;
    Folder folder = std::move(stack.back());
    stack.pop_back();
    Dir dir(folder.path.c_str());
    // A folder that cannot be opened is passed over and the search goes on.
    if (!dir.d) continue;
    // lower(rel) of a file is lower(folder's rel) + "/" + lower(name): a match lies in the name,
    // wholly in the folder's part (then every file here matches), or across the "/".
    std::string prefix = folder.rel_lower.empty() ? std::string() : folder.rel_lower + "/";
    const bool folder_matches = prefix.find(q) != std::string::npos;
    std::string_view tail(prefix);
    // A match across the slash takes at least one byte from the name, so at most q.size() - 1
    // bytes of the folder part matter. For "rc/ma" below "lib/src/", the tail is "src/", and
    // joined with "main.cpp" it contains the query.
    if (tail.size() > q.size() - 1) tail = tail.substr(tail.size() - (q.size() - 1));
    while (dirent* e = ::readdir(dir.d)) {
      if (dot_or_dotdot(e->d_name)) continue;
      std::string_view name(e->d_name);
      if (skipped_name(name)) continue;
      bool is_dir = false;
      if (!entry_type(dir.d, e, is_dir)) continue;
      // Folders are queued but are not hits themselves. A link to a folder counts as a file here,
      // so linked loops cannot trap the walk.
      if (is_dir) {
        std::string rel = folder.rel.empty() ? std::string(name) : folder.rel + "/" + std::string(name);
        lower_into(name, name_lower);
        std::string rel_lower = folder.rel_lower.empty() ? name_lower : prefix + name_lower;
        stack.push_back({join(folder.path, name), std::move(rel), std::move(rel_lower)});
        continue;
      }
      lower_into(name, name_lower);
      bool hit = name_lower.find(q) != std::string::npos || folder_matches;
      if (!hit && spans && !tail.empty()) {
        joined.assign(tail);
        joined += name_lower;
        hit = joined.find(q) != std::string::npos;
      }
      if (!hit) continue;
      std::string rel = memory::lossy_utf8(folder.rel.empty() ? std::string(name) : folder.rel + "/" + std::string(name));
      // Braced initialisers run left to right, so join reads `rel` before it is moved away; keep
      // this order.
      hits.push_back({memory::lossy_utf8(name), join(root, rel), std::move(rel)});
      if (hits.size() >= limit) break;
    }
  }
  sort_by_lower<false>(hits, [](const SearchHit& h) -> const std::string& { return h.rel; });
  return hits;
}

}  // namespace brivane
