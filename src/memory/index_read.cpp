// The reading phase of an indexing run, on up to four threads: each file is opened, checked,
// hashed and, when its text differs from the stored one, parsed, and the ids of its rows derived.
#include "memory/index_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "memory/record_ids.hpp"
#include "memory/secrets.hpp"
#include "memory/text_utf8.hpp"
#include "shell/app_data.hpp"

namespace brivane::memory::indexing {

namespace {

// Texts of changed files held between the read phase and the write transaction; past this, a
// file's text is read again while writing.
constexpr std::uint64_t kHeldTextBudget = 256ull << 20;

// The reading threads besides the walking one: at most four threads in all.
unsigned reading_helpers() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u) - 1; }

}  // namespace

std::optional<Admitted> admit(const Candidate& c, std::uint64_t max_bytes, std::int64_t run_time) {
  // Only a regular file, never waited on: the entry the walk saw may have been replaced since.
  int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::nullopt;
  }
  Admitted a;
  a.size = st.st_size;
  a.modified_at = st.st_mtim.tv_sec < 0 ? run_time : static_cast<std::int64_t>(st.st_mtim.tv_sec);
  a.text.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == a.text.size()) a.text.resize(a.text.size() * 2 + 4096);
    ssize_t n = ::read(fd, a.text.data() + got, a.text.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    got += static_cast<size_t>(n);
    if (got > max_bytes) {  // grown past the limit while read
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  a.text.resize(got);
  if (std::memchr(a.text.data(), 0, a.text.size())) return std::nullopt;
  if (!valid_utf8(a.text)) return std::nullopt;
  if (looks_like_secret_file(c.name, a.text)) return std::nullopt;
  return a;
}

void derive_ids(Candidate& c, const std::string& space_id, std::string file_id) {
  c.file_id = std::move(file_id);
  c.symbol_ids.clear();
  c.import_ids.clear();
  c.symbol_ids.reserve(c.parsed->symbols.size());
  for (const auto& sym : c.parsed->symbols) {
    SymbolIds ids;
    ids.id = stable_id({c.file_id, "symbol", sym.kind, sym.name, std::to_string(sym.start_line)});
    ids.edge_id = stable_id({c.file_id, ids.id, "contains"});
    ids.fts_rowid = fts_rowid_for(ids.id);
    c.symbol_ids.push_back(std::move(ids));
  }
  c.import_ids.reserve(c.parsed->imports.size());
  for (const auto& spec : c.parsed->imports) {
    ImportIds ids;
    ids.module_id = stable_id({space_id, "import", spec});
    ids.edge_id = stable_id({c.file_id, ids.module_id, "imports"});
    c.import_ids.push_back(std::move(ids));
  }
}

std::string file_id_for(const std::string& space_id, const Candidate& c, const StoredFile* stored) {
  return stored ? stored->id : stable_id({space_id, "file", c.rel});
}

Result<Snapshot> read_snapshot(Connection& db) {
  Snapshot out;
  auto q = db.cached("SELECT id,path,content_hash FROM files");
  if (!q) return Error{q.error()};
  while (q->next())
    out.emplace(std::string(q->text(1)), StoredFile{std::string(q->text(0)), std::string(q->text(2))});
  if (q->failed()) return Error{q->error().error()};
  return out;
}

Result<std::int64_t> data_version(Connection& db) {
  auto q = db.cached("PRAGMA data_version");
  if (!q) return Error{q.error()};
  if (!q->next()) return Error{q->error().error()};
  return q->integer(0);
}

CandidateReader::CandidateReader(Candidates& candidates, const Snapshot& snapshot, const MemoryIndexConfig& config,
                                 std::int64_t run_time)
    : candidates_(candidates), snapshot_(snapshot), config_(config), run_time_(run_time) {
  for (unsigned i = 0; i < reading_helpers(); ++i) threads_.emplace_back([this] { work(); });
}

void CandidateReader::add(Candidate&& c) {
  {
    std::lock_guard lock(mutex_);
    candidates_.push_back(std::move(c));
  }
  added_.notify_one();
}

void CandidateReader::finish() {
  {
    std::lock_guard lock(mutex_);
    if (walked_) return;
    walked_ = true;
  }
  added_.notify_all();
  work();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void CandidateReader::work() {
  for (;;) {
    Candidate* c = nullptr;
    {
      std::unique_lock lock(mutex_);
      added_.wait(lock, [this] { return next_ < candidates_.size() || walked_; });
      if (next_ >= candidates_.size()) return;
      c = &candidates_[next_++];
    }
    read(*c);
  }
}

void CandidateReader::read(Candidate& c) {
  auto a = admit(c, config_.max_file_bytes, run_time_);
  if (!a) return;
  c.admitted = true;
  c.hash = sha256_hex(a->text);
  c.size = a->size;
  c.modified_at = a->modified_at;
  auto it = snapshot_.find(c.rel);
  const StoredFile* stored = it == snapshot_.end() ? nullptr : &it->second;
  if (stored && stored->hash == c.hash) return;
  c.parsed = parse_file(c.rel, a->text);
  derive_ids(c, config_.space_id, file_id_for(config_.space_id, c, stored));
  if (held_.fetch_add(a->text.size()) + a->text.size() <= kHeldTextBudget) c.text = std::move(a->text);
}

}  // namespace brivane::memory::indexing
