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

#include "memory/index_batch.hpp"
#include "memory/record_ids.hpp"
#include "memory/secrets.hpp"
#include "memory/text_utf8.hpp"
#include "shell/app_data.hpp"

namespace brivane::memory::indexing {

namespace {

// Texts of changed files read ahead of the writer, in batches: the next batch is read and parsed
// while the writer writes the current one.
constexpr std::uint64_t kHeldBatches = 1;

// The reading threads: at most four.
unsigned reading_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

}  // namespace

std::optional<Admitted> admit(const Candidate& c, std::uint64_t max_bytes, std::int64_t run_time) {
  int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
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
  for (unsigned i = 0; i < reading_threads(); ++i) threads_.emplace_back([this] { work(); });
}

void CandidateReader::add(Candidate&& c) {
  {
    std::lock_guard lock(mutex_);
    candidates_.push_back(std::move(c));
    done_.push_back(false);
  }
  added_.notify_one();
}

void CandidateReader::walk_ended() {
  {
    std::lock_guard lock(mutex_);
    walked_ = true;
  }
  added_.notify_all();
  changed_.notify_all();
}

std::uint64_t CandidateReader::budget() const { return kHeldBatches * batch_bytes(); }

void CandidateReader::wait_ready() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return (walked_ && read_ == candidates_.size()) || held_ >= batch_bytes() / 2; });
}

std::uint64_t CandidateReader::held_bytes() {
  std::lock_guard lock(mutex_);
  return held_;
}

Candidate* CandidateReader::wait_for(size_t k) {
  std::unique_lock lock(mutex_);
  writer_at_ = k;
  changed_.notify_all();
  changed_.wait(lock, [&] { return (k < done_.size() && done_[k]) || (walked_ && k >= candidates_.size()); });
  return k < candidates_.size() ? &candidates_[k] : nullptr;
}

void CandidateReader::release(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ -= std::min(held_, bytes);
  }
  changed_.notify_all();
}

void CandidateReader::finish() {
  {
    std::lock_guard lock(mutex_);
    walked_ = stopping_ = true;
  }
  added_.notify_all();
  changed_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void CandidateReader::work() {
  for (;;) {
    size_t k = 0;
    Candidate* c = nullptr;
    {
      std::unique_lock lock(mutex_);
      added_.wait(lock, [this] { return next_ < candidates_.size() || walked_; });
      if (next_ >= candidates_.size() || stopping_) return;
      k = next_++;
      // Past the budget, only the candidate the writer waits for is read.
      changed_.wait(lock, [&] { return held_ < budget() || k <= writer_at_ || stopping_; });
      if (stopping_) return;
      c = &candidates_[k];
    }
    read(*c, k);
  }
}

void CandidateReader::read(Candidate& c, size_t k) {
  std::uint64_t held = 0;
  if (auto a = admit(c, config_.max_file_bytes, run_time_)) {
    c.admitted = true;
    c.hash = sha256_hex(a->text);
    c.size = a->size;
    c.modified_at = a->modified_at;
    auto it = snapshot_.find(c.rel);
    const StoredFile* stored = it == snapshot_.end() ? nullptr : &it->second;
    if (!stored || stored->hash != c.hash) {
      c.parsed = parse_file(c.rel, a->text);
      derive_ids(c, config_.space_id, file_id_for(config_.space_id, c, stored));
      held = a->text.size();
      c.text = std::move(a->text);
    }
  }
  {
    std::lock_guard lock(mutex_);
    held_ += held;
    done_[k] = true;
    ++read_;
  }
  changed_.notify_all();
}

}  // namespace brivane::memory::indexing
